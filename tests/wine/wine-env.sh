# Environment for running the Windows build under Wine; source it, optionally with the build
# folder as $1 (default: build/windows of this source tree). It sets up a private Wine prefix
# under the build folder, the Chinese locale (ANSI code page 936), no Wine debug output and
# unmanaged windows, and defines folderpurge_wine_init, which creates the prefix once (one
# wineboot, under a lock) and is a no-op after that.

_folderpurge_src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
FOLDERPURGE_WINE_BUILD="$(cd "${1:-${FOLDERPURGE_WINE_BUILD:-$_folderpurge_src/build/windows}}" && pwd)"
export FOLDERPURGE_WINE_BUILD
export WINEPREFIX="$FOLDERPURGE_WINE_BUILD/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=zh_CN.UTF-8
export LC_ALL=zh_CN.UTF-8
unset _folderpurge_src

folderpurge_wine_init() {
  local ready="$WINEPREFIX/.folderpurge-ready"
  [ -e "$ready" ] && return 0
  mkdir -p "$FOLDERPURGE_WINE_BUILD"
  (
    flock 9
    if [ ! -e "$ready" ]; then
      if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
        echo "wine-env: locale zh_CN.UTF-8 is missing (run scripts/setup.sh test)" >&2
        exit 1
      fi
      rm -rf "$WINEPREFIX"
      wineboot --init >/dev/null 2>&1 || { echo "wine-env: wineboot failed" >&2; exit 1; }
      # Windows of the programs under test are placed by themselves, not by a window manager.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
      wineserver -w
      touch "$ready"
    fi
  ) 9>"$FOLDERPURGE_WINE_BUILD/wineprefix.lock"
}
