# Checks that a Windows program needs no DLL beyond Windows' own: the C++, gcc and winpthread
# runtimes must be linked in. Those it imports are loaded before its first line runs, before it
# can say where DLLs come from, so each must be one that Windows never looks for in the
# program's folder: a known DLL (always from System32), or comctl32, which the manifest binds
# to the system's side-by-side copy. Run as: cmake -DOBJDUMP=... -DPROGRAM=... -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
set(windows_own kernel32.dll user32.dll gdi32.dll comctl32.dll comdlg32.dll msvcrt.dll
    advapi32.dll shell32.dll ole32.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(count 0)
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  math(EXPR count "${count} + 1")
  if(NOT dll IN_LIST windows_own)
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which Windows does not ship")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
message(STATUS "${PROGRAM}: ${count} DLLs, all Windows' own")
