// What only Windows has, on real trees through the real Win32 API (the Windows build runs it
// under Wine): file attributes, paths beyond MAX_PATH, names in the ANSI code page, names
// Windows cannot take literally, reparse points, and files other programs hold open.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "purge/errors.h"
#include "purge/fs.h"
#include "purge/name_list.h"
#include "purge/purge_run.h"
#include "purge/remove_tree.h"
#include "purge/text.h"
#include "purge/win32/fs_win32.h"
#include "purge/win32/nt.h"
#include "tests/temp_tree.h"
#include "window/report_text.h"

namespace folderpurge {
namespace {

using testing::TempTree;
using Paths = std::vector<std::string>;

// The "\\?\" form of a path in the tree, so that the fixtures do not stop at MAX_PATH either.
std::wstring LongPath(const TempTree& t, const std::wstring& rel = L"") {
  std::wstring p = L"\\\\?\\" + t.Root().wstring();
  if (!rel.empty()) p += L"\\" + rel;
  for (wchar_t& c : p) {
    if (c == L'/') c = L'\\';
  }
  return p;
}

void MakeFolderW(const std::wstring& path) {
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
}

void MakeFileW(const std::wstring& path, DWORD attributes = 0) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  WriteFile(h, "x", 1, &written, nullptr);
  CloseHandle(h);
  if (attributes) {
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes)) << GetLastError();
  }
}

// Builds folders and files below the tree by long paths, as TempTree::Make does: a name
// ending in "\\" is a folder, any other a one-byte file.
void MakeTreeW(const TempTree& t, std::initializer_list<std::wstring> rels) {
  for (const std::wstring& rel : rels) {
    if (!rel.empty() && rel.back() == L'\\') {
      MakeFolderW(LongPath(t, rel.substr(0, rel.size() - 1)));
    } else {
      MakeFileW(LongPath(t, rel));
    }
  }
}

bool ExistsW(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The space an entry takes, as the system gives it to the test itself: its allocation size.
std::uint64_t AllocatedW(const std::wstring& path) {
  HANDLE h = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  FILE_STANDARD_INFO info{};
  EXPECT_TRUE(GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof(info)));
  CloseHandle(h);
  return static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
}

// The same of a folder and everything beneath it.
std::uint64_t AllocatedTreeW(const std::wstring& path) {
  std::uint64_t total = AllocatedW(path);
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return total;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    total += (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                 ? AllocatedTreeW(path + L"\\" + name)
                 : AllocatedW(path + L"\\" + name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return total;
}

// Wine, which runs the Windows build here, says so through an export of its ntdll.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

PurgeReport PurgeIn(const TempTree& t, const std::vector<std::string>& lines,
                    TextEncoding encoding = TextEncoding::ansi) {
  return RunPurge(lines, encoding, t.Text() + "/", nullptr);
}

TEST(Win32Fs, removes_files_whatever_their_attributes_but_keeps_read_only_ones) {
  struct Case {
    std::string name;
    DWORD attributes;
    bool stays;
  } const cases[] = {
      {"hidden", FILE_ATTRIBUTE_HIDDEN, false},
      {"system", FILE_ATTRIBUTE_SYSTEM, false},
      {"hidden_system_archive",
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, false},
      {"normal", FILE_ATTRIBUTE_NORMAL, false},
      {"temporary", FILE_ATTRIBUTE_TEMPORARY, false},
      {"not_indexed", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, false},
      {"offline_not_indexed", FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, false},
      {"read_only", FILE_ATTRIBUTE_READONLY, true},
      {"read_only_hidden_system",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, true},
  };
  TempTree t;
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    const std::wstring victim = LongPath(t, std::wstring(c.name.begin(), c.name.end()));
    MakeFolderW(victim);
    MakeFolderW(victim + L"\\sub");
    MakeFolderW(victim + L"\\side");
    MakeFileW(victim + L"\\sub\\entry", c.attributes);
    MakeFileW(victim + L"\\sub\\sibling");
    MakeFileW(victim + L"\\side\\f");
    // The folders above carry the same marks, but for read-only (which Windows ignores on
    // folders, Explorer using it for customised ones).
    const DWORD folder_attributes =
        (c.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) | FILE_ATTRIBUTE_DIRECTORY;
    ASSERT_TRUE(SetFileAttributesW((victim + L"\\sub").c_str(), folder_attributes));
    lines.push_back(c.name);
  }

  const PurgeReport r = PurgeIn(t, lines);

  ASSERT_EQ(r.lines.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.stays) {
      EXPECT_EQ(r.lines[i].status, LineStatus::left);
      EXPECT_EQ(r.lines[i].reason, make_error_code(PurgeErrc::read_only_file));
      EXPECT_EQ(r.lines[i].reason_path, c.name + "/sub/entry");
      EXPECT_EQ(r.lines[i].entries_left, 3u);  // the file, its folder and the named folder
      EXPECT_EQ(r.lines[i].removed, 3u);       // the sibling, the side folder and its file
      EXPECT_TRUE(t.Exists(c.name + "/sub/entry"));
      EXPECT_FALSE(t.Exists(c.name + "/sub/sibling"));
      EXPECT_FALSE(t.Exists(c.name + "/side"));
      EXPECT_NE(
          GetFileAttributesW(
              LongPath(t, std::wstring(c.name.begin(), c.name.end()) + L"\\sub\\entry").c_str()) &
              FILE_ATTRIBUTE_READONLY,
          0u)
          << "the read-only attribute must never be cleared";
    } else {
      EXPECT_EQ(r.lines[i].status, LineStatus::removed) << DescribeReason(r.lines[i]);
      EXPECT_EQ(r.lines[i].removed, 6u);
      EXPECT_FALSE(t.Exists(c.name));
    }
  }
}

TEST(Win32Fs, removes_trees_whose_paths_pass_max_path) {
  TempTree t;
  // Eight levels of 60 characters: well past 260 from the first level below "long" on.
  std::vector<std::wstring> levels;
  std::wstring rel = L"long";
  MakeFolderW(LongPath(t, rel));
  for (int i = 0; i < 8; ++i) {
    rel += L"\\" + std::wstring(1, static_cast<wchar_t>(L'a' + i)) + std::wstring(59, L'x');
    levels.push_back(rel);
    MakeFolderW(LongPath(t, rel));
    MakeFileW(LongPath(t, rel + L"\\file.txt"));
  }
  ASSERT_GT(LongPath(t, levels.back()).size(), 500u);

  // A line naming a folder deep down removes just that folder.
  const std::wstring& inner = levels[5];
  const std::string line(inner.begin(), inner.end());  // ASCII only
  const PurgeReport r = PurgeIn(t, {line});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].status, LineStatus::removed) << DescribeReason(r.lines[0]);
  EXPECT_EQ(r.lines[0].removed, 6u);  // three folders and their files
  EXPECT_FALSE(ExistsW(LongPath(t, inner)));
  EXPECT_TRUE(ExistsW(LongPath(t, levels[4] + L"\\file.txt")));

  // The rest with two open folders at most: levels are closed and reopened by their paths.
  RemoveOptions options;
  options.max_open_folders = 2;
  const TreeResult all = RemoveFolderTree(t.Text("long"), options);
  EXPECT_EQ(all.outcome, TreeOutcome::gone) << all.first_error.message();
  EXPECT_EQ(all.removed, 11u);  // "long", five levels and their five files
  EXPECT_FALSE(ExistsW(LongPath(t, L"long")));
}

TEST(Win32Fs, removes_chinese_names_from_an_ansi_list_in_code_page_936) {
  ASSERT_EQ(GetACP(), 936u) << "run under tests/wine/wine-env.sh (zh_CN.UTF-8: code page 936)";
  TempTree t;
  MakeTreeW(t, {L"中文\\", L"中文\\文件.txt", L"中文保留\\", L"测试目录\\", L"测试目录\\子\\",
                L"测试目录\\子\\数据"});
  // The second byte of 乗 in GBK is 0x5C, a backslash in ASCII: it must not split the name.
  MakeTreeW(t, {L"乗\\", L"乗\\f"});

  const std::string list =
      "\xD6\xD0\xCE\xC4\r\n"                            // 中文
      "\xB2\xE2\xCA\xD4\xC4\xBF\xC2\xBC\\\xD7\xD3\r\n"  // 测试目录\子
      "\x81\x5C\r\n"                                    // 乗
      "\xD6\xD0\xCE\xC4\xC3\xBB\xD3\xD0\r\n";           // 中文没有: nothing there
  const NameList parsed = ParseNameList(list);
  ASSERT_EQ(parsed.encoding, TextEncoding::ansi);

  const PurgeReport r = PurgeIn(t, parsed.lines, parsed.encoding);

  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[0].status, LineStatus::removed) << DescribeReason(r.lines[0]);
  EXPECT_EQ(r.lines[0].removed, 2u);
  EXPECT_EQ(r.lines[1].status, LineStatus::removed) << DescribeReason(r.lines[1]);
  EXPECT_EQ(r.lines[2].status, LineStatus::removed) << DescribeReason(r.lines[2]);
  EXPECT_EQ(r.lines[3].status, LineStatus::missing);
  EXPECT_EQ(r.lines[2].trimmed, "\x81\x5C");  // the report keeps the list's own bytes
  EXPECT_EQ(t.List(), (Paths{"中文保留", "测试目录"}));
}

TEST(Win32Fs, removes_names_beyond_the_basic_plane_from_a_utf16_list) {
  TempTree t;
  // Surrogate pairs in UTF-16, four bytes in UTF-8: in the list and in the tree alike.
  MakeTreeW(t, {L"\U0001F600dir\\", L"\U0001F600dir\\\U00020000", L"\U0001F600dir\\x\U0001F4C1\\",
                L"\U0001F600dir\\x\U0001F4C1\\\U00020001.txt", L"\U0001F600\\"});

  const std::u16string text = u"\uFEFF\U0001F600dir\r\n\U0001F600dir\\gone\r\n";
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  const NameList parsed = ParseNameList(bytes);
  ASSERT_EQ(parsed.encoding, TextEncoding::utf16le);

  const PurgeReport r = PurgeIn(t, parsed.lines, parsed.encoding);

  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].status, LineStatus::removed) << DescribeReason(r.lines[0]);
  EXPECT_EQ(r.lines[0].removed, 4u);
  EXPECT_EQ(r.lines[1].status, LineStatus::missing);
  EXPECT_EQ(t.List(), Paths{"\xF0\x9F\x98\x80"});  // U+1F600 alone stays
}

TEST(Win32Fs, rejects_names_windows_cannot_take_literally) {
  TempTree t;
  t.Make({"victim/f", "vic/"});
  const std::vector<std::string> lines = {
      "victim:stream", "victim::$DATA", "victim/f:zone", "vic*",       "vic?",
      "victim|x",      "vic<",          "vic>",          "\"victim\"", "vic\x01tim",
  };
  const PurgeReport r = PurgeIn(t, lines);
  ASSERT_EQ(r.lines.size(), lines.size());
  for (const LineReport& line : r.lines) {
    EXPECT_EQ(line.status, LineStatus::rejected) << line.trimmed;
    EXPECT_EQ(line.reason, make_error_code(PurgeErrc::invalid_name)) << line.trimmed;
  }
  EXPECT_EQ(t.List(), (Paths{"vic", "victim", "victim/f"}));
}

// A list line's parts are read as Win32 reads a path (GetFullPathNameW is the judge): an inner
// part loses one trailing full stop, the last part all its trailing full stops and spaces.
TEST(Win32Fs, reads_the_parts_of_a_line_as_win32_reads_a_path) {
  const std::string lines[] = {
      "keep.", "a.\\b",  "dots...", "sp . .", "a..\\b", "x\\y.",  "x.\\",    "x..\\",
      "a \\b", "a. \\b", "a .",     "t. .",   "n\\.",   "a\\...", "...",     ".\\a.",
      "a/b..", "a./b",   "plain",   "a\\b\\", "\\a.",   "a.\\.",  "b. .\\c", "c\\ .",
  };
  // Parts, without empty and "." ones, joined by "\": what a line names below the base.
  auto parts = [](std::wstring_view path) {
    std::wstring out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (i < path.size() && path[i] != L'\\' && path[i] != L'/') continue;
      const std::wstring_view part = path.substr(start, i - start);
      if (!part.empty() && part != L".") {
        if (!out.empty()) out += L'\\';
        out += part;
      }
      start = i + 1;
    }
    return out;
  };
  const std::wstring base = L"C:\\base\\";
  for (const std::string& line : lines) {
    const std::wstring wide(line.begin(), line.end());  // ASCII only
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW((base + wide).c_str(), MAX_PATH, full, nullptr);
    ASSERT_GT(n, 0u) << line;
    std::wstring_view oracle(full, n);
    std::wstring want;
    if (oracle.starts_with(base)) want = parts(oracle.substr(base.size()));
    ASSERT_TRUE(oracle.starts_with(base) || oracle == L"C:\\base") << line;
    const std::string got = fs::UserPathText(line);
    EXPECT_EQ(parts(std::wstring(got.begin(), got.end())), want) << line;
  }
}

TEST(Win32Fs, removes_what_a_line_names_as_windows_reads_it) {
  TempTree t;
  MakeTreeW(t, {L"keep\\", L"keep\\f", L"dots\\", L"sp\\", L"aux\\", L"aux\\nul", L"box\\",
                L"box\\a\\", L"box\\a\\b\\", L"box\\a\\b\\f", L"box\\a.\\", L"box\\a.\\c\\",
                L"inner\\", L"inner\\x.\\", L"inner\\x.\\f"});

  const PurgeReport r =
      PurgeIn(t, {"keep.", "box\\a.\\b", "dots...", "sp . .", "box/a..\\c", "aux", "inner", "..."});

  ASSERT_EQ(r.lines.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(r.lines[i].status, LineStatus::removed)
        << r.lines[i].trimmed << " " << DescribeReason(r.lines[i]);
  }
  EXPECT_EQ(r.lines[7].status, LineStatus::rejected);
  EXPECT_EQ(r.lines[7].reason, make_error_code(PurgeErrc::names_base_folder));
  EXPECT_EQ(r.lines[6].removed, 3u);  // a folder "x." inside a tree goes by its own name
  for (const wchar_t* gone :
       {L"keep", L"dots", L"sp", L"aux", L"inner", L"box\\a\\b", L"box\\a.\\c"})
    EXPECT_FALSE(ExistsW(LongPath(t, gone))) << testing::ToText(gone);
  EXPECT_TRUE(ExistsW(LongPath(t, L"box\\a")));
  EXPECT_TRUE(ExistsW(LongPath(t, L"box\\a.")));
  // "a." is not a name the fixture's own clean-up can reach: the walk takes it by its name.
  EXPECT_EQ(PurgeIn(t, {"box"}).lines[0].status, LineStatus::removed);
}

// A sub-path line's reason names the file from the base folder, by the parts Windows reads
// in the line ("logs.\2025." is logs\2025) joined by "/", as the walk joins its own.
TEST(Win32Fs, a_sub_path_lines_reason_names_the_path_from_the_base_folder) {
  TempTree t;
  MakeTreeW(t, {L"logs\\", L"logs\\2025\\", L"logs\\2025\\sub\\", L"logs\\2025\\free", L"a\\",
                L"a\\b\\", L"a\\b\\c\\"});
  MakeFileW(LongPath(t, L"logs\\2025\\sub\\locked.txt"), FILE_ATTRIBUTE_READONLY);
  MakeFileW(LongPath(t, L"a\\b\\c\\ro"), FILE_ATTRIBUTE_READONLY);

  const PurgeReport r = PurgeIn(t, {"logs.\\2025.", "a\\b\\c"});

  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(ReportLine(r.lines[0], false),
            "left\tlogs.\\2025.\t3 entries left: read-only file (logs/2025/sub/locked.txt)\n");
  EXPECT_EQ(ReportLine(r.lines[1], false),
            "left\ta\\b\\c\t2 entries left: read-only file (a/b/c/ro)\n");
  EXPECT_FALSE(ExistsW(LongPath(t, L"logs\\2025\\free")));
}

// The default jobs follow the CPUs the process may run on (its affinity mask), not the
// machine's: two under a mask of two, in a run too. (Under Wine the system's own count of
// processors follows the mask as well; on Windows it is the machine's.)
TEST(Win32Fs, default_jobs_follow_the_process_affinity) {
  const HANDLE self = GetCurrentProcess();
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(self, &process, &system)) << GetLastError();
  // The two lowest CPUs of the mask.
  const DWORD_PTR first = process & (~process + 1);
  const DWORD_PTR rest = process & ~first;
  const DWORD_PTR second = rest & (~rest + 1);
  if (!second) GTEST_SKIP() << "fewer than two CPUs to run on";
  ASSERT_TRUE(SetProcessAffinityMask(self, first | second)) << GetLastError();
  struct Restore {
    HANDLE self;
    DWORD_PTR mask;
    ~Restore() { SetProcessAffinityMask(self, mask); }
  } const restore{self, process};

  EXPECT_EQ(DefaultJobs(fs::Storage::unknown), 2u);
  TempTree t;
  t.Make({"a/f", "b/g"});
  const PurgeReport r = PurgeIn(t, {"a", "b"});
  EXPECT_EQ(r.jobs, 2u);
  EXPECT_TRUE(r.AllDone());
}

// A list without a byte-order mark whose bytes are valid UTF-8 and valid GBK: the GBK list
// holding 图片 is also the UTF-8 list holding "ͼƬ". Each line is read the way that names
// something, UTF-8 when both or neither do; a list that is not valid GBK is only UTF-8.
TEST(Win32Fs, reads_an_ambiguous_list_the_way_that_names_an_existing_folder) {
  ASSERT_EQ(GetACP(), 936u) << "run under tests/wine/wine-env.sh (zh_CN.UTF-8: code page 936)";
  const std::string bytes = "\xCD\xBC\xC6\xAC\r\n";  // 图片 in GBK, "ͼƬ" in UTF-8
  const NameList list = ParseNameList(bytes);
  ASSERT_EQ(list.encoding, TextEncoding::utf8_or_ansi);
  struct Case {
    std::vector<std::wstring> tree;
    TextEncoding reading;
    LineStatus status;
    Paths stays;
  } const cases[] = {
      {{L"图片\\", L"图片\\f"}, TextEncoding::ansi, LineStatus::removed, {}},
      {{L"\u037C\u01AC\\", L"\u037C\u01AC\\f"}, TextEncoding::utf8, LineStatus::removed, {}},
      // Both there: no reading is safe to take, and neither goes.
      {{L"图片\\", L"\u037C\u01AC\\"},
       TextEncoding::utf8,
       LineStatus::rejected,
       {"\u037C\u01AC", "图片"}},
      {{}, TextEncoding::utf8, LineStatus::missing, {}},
  };
  for (const Case& c : cases) {
    TempTree t;
    for (const std::wstring& rel : c.tree) {
      if (rel.back() == L'\\') {
        MakeFolderW(LongPath(t, rel.substr(0, rel.size() - 1)));
      } else {
        MakeFileW(LongPath(t, rel));
      }
    }
    std::error_code ec;
    const fs::Folder base = fs::Folder::OpenPath(t.Text(), ec);
    ASSERT_FALSE(ec);
    const TextEncoding reading = LineReading(base, list.lines[0], list.encoding);
    const PurgeReport r = PurgeIn(t, list.lines, list.encoding);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].status, c.status) << DescribeReason(r.lines[0]);
    EXPECT_EQ(t.List(), c.stays);
    EXPECT_EQ(reading, c.reading);
  }

  // One more line that is not GBK (a lone lead byte): the list is UTF-8 only.
  const NameList utf8_only = ParseNameList(bytes + "\xC3\xA9\x81\r\n");
  EXPECT_EQ(utf8_only.encoding, TextEncoding::ansi);  // "\x81\r" is not UTF-8 either
  const NameList not_gbk = ParseNameList(bytes + "\xC3\xA9\xE2\x82\xAC\r\n");  // é€
  ASSERT_EQ(not_gbk.encoding, TextEncoding::utf8);
  TempTree t;
  MakeTreeW(t, {L"图片\\"});
  const PurgeReport r = PurgeIn(t, not_gbk.lines, not_gbk.encoding);
  EXPECT_EQ(r.lines[0].status, LineStatus::missing);
  EXPECT_EQ(t.List(), Paths{"图片"});
}

// The window's closing box names a line rejected as ambiguous by both its readings.
TEST(Win32Fs, the_closing_box_shows_both_readings_of_an_ambiguous_line) {
  ASSERT_EQ(GetACP(), 936u) << "run under tests/wine/wine-env.sh (zh_CN.UTF-8: code page 936)";
  TempTree t;
  MakeTreeW(t, {L"图片\\", L"\u037C\u01AC\\"});
  const NameList list = ParseNameList("\xCD\xBC\xC6\xAC\r\n");
  const PurgeReport r = PurgeIn(t, list.lines, list.encoding);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(DescribeReason(r.lines[0]), "ambiguous: both readings name an entry");
  EXPECT_EQ(ui::BuildReportText(r, [](std::string_view) { return std::string("?"); }),
            "共 1 行，已完成 0 行，删除 0 项，释放 0 B；未完成 1 行：\n\n"
            "以下行有两种读法，都指向已有的项目，已跳过：共 1 项\n"
            "  \u037C\u01AC / 图片（两种读法都有对应的项目，未作删除）");
}

TEST(Win32Fs, keeps_files_another_program_holds_open) {
  TempTree t;
  t.Make({"victim/busy", "victim/free", "victim/sub/f"});
  const std::wstring busy = LongPath(t, L"victim\\busy");
  HANDLE h =
      CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

  const TreeResult r = RemoveFolderTree(t.Text("victim"));
  CloseHandle(h);

  EXPECT_EQ(r.outcome, TreeOutcome::left);
  EXPECT_EQ(r.first_error, std::error_code(ERROR_SHARING_VIOLATION, std::system_category()))
      << r.first_error.message();
  EXPECT_EQ(r.first_error_path, "victim/busy");
  EXPECT_EQ(r.left, 2u);
  EXPECT_EQ(t.List(), (Paths{"victim", "victim/busy"}));
}

TEST(Win32Fs, reads_a_list_others_may_read_but_not_one_being_written) {
  TempTree t;
  t.Make({"list.txt"}, "a\r\nb\r\n");
  const std::wstring path = LongPath(t, L"list.txt");
  std::string contents;

  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(fs::ReadWholeFile(t.Text("list.txt"), contents));
  EXPECT_EQ(contents, "a\r\nb\r\n");
  CloseHandle(reader);

  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs::ReadWholeFile(t.Text("list.txt"), contents),
            std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
  CloseHandle(writer);
}

// A pipe with no writer chosen as the list would make ReadFile wait: refused before anything
// is read.
TEST(Win32Fs, refuses_a_pipe_as_a_list_without_waiting) {
  const std::wstring name =
      L"\\\\.\\pipe\\folderpurge-list-" + std::to_wstring(GetCurrentProcessId());
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096,
                                 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  std::string contents;
  EXPECT_EQ(fs::ReadWholeFile(testing::ToText(std::filesystem::path(name)), contents),
            make_error_code(PurgeErrc::not_a_regular_file));
  CloseHandle(pipe);
}

TEST(Win32Fs, treats_every_reparse_point_as_a_link_whatever_its_tag) {
  struct Case {
    DWORD attributes;
    DWORD tag;
    fs::Kind kind;
  } const cases[] = {
      {FILE_ATTRIBUTE_DIRECTORY, 0, fs::Kind::directory},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, 0,
       fs::Kind::directory},
      {FILE_ATTRIBUTE_ARCHIVE, 0, fs::Kind::file},
      {FILE_ATTRIBUTE_NORMAL, 0, fs::Kind::file},
      {FILE_ATTRIBUTE_READONLY, 0, fs::Kind::file},
      // Junctions and mount points, folder and file symbolic links, cloud placeholders, a
      // deduplicated file, a tag nobody knows, and a reparse point whose tag was not read.
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT,
       fs::Kind::link},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK,
       fs::Kind::link},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK,
       fs::Kind::link},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0x9000601A, fs::Kind::link},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPARSE_FILE, 0x80000013, fs::Kind::link},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0x00001234, fs::Kind::link},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, fs::Kind::link},
      {FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, fs::Kind::link},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs::win32::KindOfAttributes(c.attributes, c.tag), c.kind)
        << std::hex << c.attributes << " " << c.tag;
  }
}

// "Already gone" is what Windows says when nothing is there, and nothing else: a share that
// went away or a name the file system refuses is a failure, however the C++ library maps it.
TEST(Win32Fs, keeps_windows_error_codes_and_counts_only_2_and_3_as_gone) {
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}) {
    EXPECT_TRUE(IsNotFound(std::error_code(code, std::system_category()))) << code;
  }
  for (int code : {ERROR_BAD_NETPATH, ERROR_NETNAME_DELETED, ERROR_BAD_NET_NAME, ERROR_INVALID_NAME,
                   ERROR_BAD_PATHNAME, ERROR_ACCESS_DENIED}) {
    EXPECT_FALSE(IsNotFound(std::error_code(code, std::system_category()))) << code;
  }
  TempTree t;
  t.Make({"sub/"});
  std::error_code ec;
  fs::Folder::OpenPath(t.Text("none/deeper"), ec);
  EXPECT_EQ(ec, std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())) << ec.message();
  fs::Folder::OpenPath(t.Text("none"), ec);
  EXPECT_EQ(ec, std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())) << ec.message();
  fs::Folder sub = fs::Folder::OpenPath(t.Text("sub"), ec);
  ASSERT_FALSE(ec) << ec.message();
  sub.OpenChild("none", ec);
  EXPECT_EQ(ec, std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())) << ec.message();
  std::string contents;
  EXPECT_EQ(fs::ReadWholeFile(t.Text("none/list.txt"), contents),
            std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()));
}

// Between the walk's opening of a folder and its work in it, another program renames the
// folder away and puts another in its place (on Windows it could be a junction to anywhere):
// the walk goes on in the folder it opened, wherever that is now, and the newcomer is not
// touched.
TEST(Win32Fs, works_in_the_folder_it_opened_after_a_rename_and_not_in_its_replacement) {
  TempTree t;
  t.Make({"tree/a/f", "tree/a/g", "tree/a/sub/"});
  std::error_code ec;
  fs::Folder tree = fs::Folder::OpenPath(t.Text("tree"), ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::Folder a = tree.OpenChild("a", ec);
  ASSERT_FALSE(ec) << ec.message();

  ASSERT_TRUE(MoveFileW(LongPath(t, L"tree\\a").c_str(), LongPath(t, L"moved").c_str()))
      << GetLastError();
  t.Make({"tree/a/f", "tree/a/sub/keep"});

  std::vector<std::string> names;
  fs::DirEntry e;
  while (a.ReadEntry(e, ec)) names.push_back(e.name);
  EXPECT_FALSE(ec) << ec.message();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Paths{"f", "g", "sub"}));
  EXPECT_FALSE(a.RemoveEntry("f", fs::Kind::file));
  EXPECT_FALSE(a.RemoveEntry("g", fs::Kind::file));
  fs::Folder sub = a.OpenChild("sub", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(sub.ReadEntry(e, ec)) << e.name;  // the moved "sub" is empty
  sub.Close();
  const std::error_code sub_error = a.RemoveFolder("sub");
  fs::Folder up = a.OpenParent(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(up.Id(ec), tree.Id(ec));  // the folder it was opened from, not a path's

  Paths stays = {"tree", "tree/a", "tree/a/f", "tree/a/sub", "tree/a/sub/keep"};
  if (UnderWine()) {
    // Wine's server deletes by the name an entry had when opened, and after a rename it
    // deletes nothing while it reports success; a folder's removal is looked up again, and
    // so honestly fails.
    std::cout << "[     NOTE ] under Wine the moved entries stay\n";
    EXPECT_TRUE(sub_error);
    stays.insert(stays.begin(), {"moved", "moved/f", "moved/g", "moved/sub"});
  } else {
    EXPECT_FALSE(sub_error) << sub_error.message();
    stays.insert(stays.begin(), "moved");
  }
  EXPECT_EQ(t.List(), stays);
}

// Closes `handle` after `ms` milliseconds on another thread, as a program finishing with a
// file would.
class CloseLater {
 public:
  CloseLater(HANDLE handle, DWORD ms) : handle_(handle), ms_(ms) {
    thread_ = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
  }
  ~CloseLater() {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  CloseLater(const CloseLater&) = delete;
  CloseLater& operator=(const CloseLater&) = delete;

 private:
  static DWORD WINAPI Run(void* self) {
    auto* me = static_cast<CloseLater*>(self);
    Sleep(me->ms_);
    CloseHandle(me->handle_);
    return 0;
  }
  HANDLE handle_;
  DWORD ms_;
  HANDLE thread_;
};

// A scanner that holds a file for a moment does not make the walk give up on it: a file held
// without sharing deletion, and a file deleted while held with sharing (which lingers, and
// keeps its folder "not empty", until the holder lets go), both go once released.
TEST(Win32Fs, removes_files_released_while_it_tries_again) {
  struct Case {
    const char* name;
    DWORD share;
  } const cases[] = {
      {"unshared", FILE_SHARE_READ},
      {"shared", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.Make({"victim/sub/busy", "victim/sub/free", "victim/other"});
    HANDLE h = CreateFileW(LongPath(t, L"victim\\sub\\busy").c_str(), GENERIC_READ, c.share,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    TreeResult r;
    {
      CloseLater release(h, 50);
      r = RemoveFolderTree(t.Text("victim"), testing::TestRemoveOptions());
    }
    EXPECT_EQ(r.outcome, TreeOutcome::gone) << r.first_error.message() << " " << r.first_error_path;
    EXPECT_EQ(t.List(), Paths{});
  }
}

// A chain of `depth` folders below `top` (which must exist), each with a one-byte file "f"
// unless `files` is false,
// made by handle: each level is created relative to the one above, so no path names it.
// Level i (from 1) is called "<i>" padded with 'x' to `width` characters.
std::wstring LevelName(int i, int width) {
  std::wstring name = std::to_wstring(i);
  name.resize(static_cast<std::size_t>(width), L'x');
  return name;
}

void MakeChainByHandle(const std::wstring& top, int depth, int width, bool files = true) {
  const nt::Api& api = nt::Ntdll();
  ASSERT_TRUE(api.ok);
  HANDLE parent = CreateFileW(top.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(parent, INVALID_HANDLE_VALUE) << GetLastError();
  auto create = [&](HANDLE root, const std::wstring& name, bool folder, HANDLE& out) {
    nt::UnicodeString us{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                         const_cast<wchar_t*>(name.data())};
    nt::ObjectAttributes oa{sizeof(oa), root, &us, nt::kObjCaseInsensitive, nullptr, nullptr};
    nt::IoStatusBlock io{};
    return api.create_file(&out, (folder ? FILE_LIST_DIRECTORY : GENERIC_WRITE) | SYNCHRONIZE, &oa,
                           &io, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nt::kFileCreate,
                           (folder ? nt::kFileDirectoryFile : nt::kFileNonDirectoryFile) |
                               nt::kFileSynchronousIoNonalert,
                           nullptr, 0);
  };
  for (int i = 1; i <= depth; ++i) {
    HANDLE child = nullptr;
    nt::Status status = create(parent, LevelName(i, width), true, child);
    CloseHandle(parent);
    ASSERT_GE(status, 0) << "level " << i << std::hex << " status " << status;
    parent = child;
    if (!files) continue;
    HANDLE file = nullptr;
    status = create(parent, L"f", false, file);
    ASSERT_GE(status, 0) << "file at level " << i << std::hex << " status " << status;
    DWORD written = 0;
    WriteFile(file, "x", 1, &written, nullptr);
    CloseHandle(file);
  }
  CloseHandle(parent);
}

// The length in bytes of the Unix path Wine maps a Windows path to (0 if not under Wine).
std::size_t UnixPathBytes(const std::wstring& path) {
  using Fn = char*(CDECL*)(const wchar_t*);
  const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return 0;
  char* unix_path = fn(path.c_str());
  if (!unix_path) return 0;
  const std::size_t n = std::strlen(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return n;
}

// Removes what is left of a chain made by MakeChainByHandle below `top`, where a system keeps
// what lies beyond its path limit: the chain is cut into pieces within the limit (each piece
// moved up beside `top`) and each piece removed by the walk.
void RemoveChainInPieces(const TempTree& t, const std::wstring& top, int depth, int width,
                         int piece) {
  std::vector<std::wstring> tops = {top};
  int first = 1;
  for (int k = 0; first + piece <= depth; ++k) {
    std::wstring from = tops.back();
    for (int i = first; i < first + piece; ++i) from += L"\\" + LevelName(i, width);
    const std::wstring to = LongPath(t, L"piece" + std::to_wstring(k));
    if (!MoveFileW(from.c_str(), to.c_str())) break;
    tops.push_back(to);
    first += piece;
  }
  for (const std::wstring& p : tops) {
    RemoveFolderTree(testing::ToText(std::filesystem::path(p.substr(4))));
  }
}

// Below the named folder the walk goes by handle only, so no depth is too deep for it: on
// Windows it removes a tree whose paths are longer than any path can be (32,767 UTF-16 units).
// Wine opens by handle at any depth, but its server deletes only within the Unix path limit
// (4,096 bytes) and reports success beyond it while the entry stays: there the tree is
// removed whole just within the limit, and beyond it the walk says honestly that it stays.
TEST(Win32Fs, removes_trees_deeper_than_a_path_can_name) {
  constexpr int kWidth = 120;
  TempTree t;
  MakeTreeW(t, {L"within\\", L"beyond\\"});
  const std::size_t unix_root = UnixPathBytes(LongPath(t, L"within"));
  const bool wine = UnderWine();
  ASSERT_TRUE(!wine || unix_root > 0);

  // Within: every entry's Unix path under 4,096 bytes ("/<level>" each, "/f" at the end).
  const int within = wine ? static_cast<int>((4095 - unix_root - 2) / (kWidth + 1)) : 40;
  ASSERT_NO_FATAL_FAILURE(MakeChainByHandle(LongPath(t, L"within"), within, kWidth));
  std::cout << "[     NOTE ] " << within << " levels, deepest path "
            << LongPath(t, L"within").size() + within * (kWidth + 1) + 2 << " UTF-16 units";
  if (wine) std::cout << ", " << unix_root + within * (kWidth + 1) + 2 << " bytes of Unix path";
  std::cout << "\n";
  TreeResult r = RemoveFolderTree(t.Text("within"), testing::TestRemoveOptions());
  EXPECT_EQ(r.outcome, TreeOutcome::gone) << r.first_error.message() << " " << r.first_error_path;
  EXPECT_EQ(r.removed, 2u * within + 1);
  EXPECT_FALSE(t.Exists("within"));

  // Beyond: longer than 32,767 UTF-16 units.
  const int beyond = 32767 / (kWidth + 1) + 2;
  ASSERT_NO_FATAL_FAILURE(MakeChainByHandle(LongPath(t, L"beyond"), beyond, kWidth));
  r = RemoveFolderTree(t.Text("beyond"), testing::TestRemoveOptions());
  if (wine) {
    EXPECT_EQ(r.outcome, TreeOutcome::left) << "a tree that stays must never be reported gone";
    EXPECT_TRUE(t.Exists("beyond"));
    RemoveChainInPieces(t, LongPath(t, L"beyond"), beyond, kWidth, within / 2);
  } else {
    EXPECT_EQ(r.outcome, TreeOutcome::gone) << r.first_error.message() << " " << r.first_error_path;
    EXPECT_EQ(r.removed, 2u * beyond + 1);
  }
  EXPECT_EQ(t.List(), Paths{});

  // A line naming an empty folder beyond the limit: the system's word that it went is not
  // taken for it.
  MakeTreeW(t, {L"empty\\"});
  const int empty_depth = wine ? within + 2 : beyond;
  ASSERT_NO_FATAL_FAILURE(MakeChainByHandle(LongPath(t, L"empty"), empty_depth, kWidth, false));
  std::string line = "empty";
  for (int i = 1; i <= empty_depth; ++i) {
    const std::wstring level = LevelName(i, kWidth);
    line += "/" + std::string(level.begin(), level.end());
  }
  const PurgeReport report = PurgeIn(t, {line});
  ASSERT_EQ(report.lines.size(), 1u);
  if (wine) {
    EXPECT_EQ(report.lines[0].status, LineStatus::left) << DescribeReason(report.lines[0]);
    RemoveChainInPieces(t, LongPath(t, L"empty"), empty_depth, kWidth, within / 2);
  } else {
    EXPECT_EQ(report.lines[0].status, LineStatus::removed) << DescribeReason(report.lines[0]);
    RemoveFolderTree(t.Text("empty"));
  }
  EXPECT_EQ(t.List(), Paths{});
}

// A junction (mount point reparse point) at `link` to the folder `target`, both full paths.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The substitute name is an NT path; the print name what tools show.
  std::wstring nt_target = L"\\??\\" + target.substr(4);  // drops "\\?\"
  const std::wstring print = target.substr(4);
  const std::size_t names = (nt_target.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> buffer(16 + names);
  auto put16 = [&](std::size_t at, std::size_t v) {
    buffer[at] = static_cast<unsigned char>(v);
    buffer[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, 4);
  put16(4, 8 + names);                                  // ReparseDataLength
  put16(8, 0);                                          // SubstituteNameOffset
  put16(10, nt_target.size() * sizeof(wchar_t));        // SubstituteNameLength
  put16(12, (nt_target.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
  put16(14, print.size() * sizeof(wchar_t));            // PrintNameLength
  std::memcpy(buffer.data() + 16, nt_target.c_str(), (nt_target.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (nt_target.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok =
      DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                      nullptr, 0, &returned, nullptr);
  CloseHandle(h);
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}

bool IsReparsePoint(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(Win32Fs, removes_junctions_and_folder_links_without_following_them) {
  TempTree t;
  t.Make({"outside/keep/f", "victim/sub/f"});
  const std::wstring outside = LongPath(t, L"outside");
  const std::wstring victim = LongPath(t, L"victim");
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  std::vector<std::string> made;
  if (MakeJunction(victim + L"\\junction", outside) && IsReparsePoint(victim + L"\\junction")) {
    made.push_back("junction");
  }
  CreateSymbolicLinkW((victim + L"\\sub\\dirlink").c_str(), outside.c_str(),
                      SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
  if (IsReparsePoint(victim + L"\\sub\\dirlink")) made.push_back("sub/dirlink");
  CreateSymbolicLinkW((victim + L"\\filelink").c_str(), (outside + L"\\keep\\f").c_str(),
                      kUnprivileged);
  if (IsReparsePoint(victim + L"\\filelink")) made.push_back("filelink");
  if (made.empty()) {
    // Wine 8 answers CreateSymbolicLinkW with success and makes nothing, and refuses
    // FSCTL_SET_REPARSE_POINT.
    GTEST_SKIP() << "this system makes no reparse points through the Win32 API";
  }

  std::vector<std::string> lines;
  for (const std::string& m : made) lines.push_back("victim/" + m + "/keep");
  lines.push_back("victim");
  const PurgeReport r = PurgeIn(t, lines);

  ASSERT_EQ(r.lines.size(), lines.size());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(r.lines[i].status, LineStatus::rejected) << lines[i];
    EXPECT_EQ(r.lines[i].reason, make_error_code(PurgeErrc::parent_is_link)) << lines[i];
  }
  EXPECT_EQ(r.lines.back().status, LineStatus::removed) << DescribeReason(r.lines.back());
  EXPECT_EQ(t.List(), (Paths{"outside", "outside/keep", "outside/keep/f"}));
}

}  // namespace
}  // namespace folderpurge

namespace folderpurge {
namespace {

// Everything a child process wrote to its standard output (and, given `err`, to its standard
// error, which is read once the output has ended: the runner's summary is short).
std::string RunAndRead(const std::wstring& program, std::wstring command_line,
                       const std::wstring& folder, DWORD& exit_code, std::string* err = nullptr) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {};
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (err && CreatePipe(&err_read, &err_write, &inherit, 0))
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null;
  startup.hStdOutput = write_end;
  startup.hStdError = err_write ? err_write : null;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, folder.c_str(), &startup, &process);
  CloseHandle(write_end);
  if (err_write) CloseHandle(err_write);
  CloseHandle(null);
  std::string out;
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      out.append(buffer, got);
    }
    while (err_read && ReadFile(err_read, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
      err->append(buffer, got);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    exit_code = GetLastError();
  }
  CloseHandle(read_end);
  if (err_read) CloseHandle(err_read);
  return out;
}

// The console program copied into a folder with a Chinese name and a space, with an ANSI list
// beside it naming folders beside it.
struct CliRun {
  TempTree tree;
  std::wstring home;     // the program's folder
  std::wstring program;  // the program, copied there
};

void SetUpCliRun(CliRun& run) {
  ASSERT_EQ(GetACP(), 936u) << "run under tests/wine/wine-env.sh (zh_CN.UTF-8: code page 936)";
  std::error_code ec;
  const std::string tests_folder = fs::RunningExecutable(ec).folder;
  ASSERT_FALSE(ec) << ec.message();
  const std::wstring built = testing::FromText(tests_folder + FOLDERPURGE_CLI_FROM_TESTS).wstring();
  run.home = run.tree.Root().wstring() + L"\\程序 目录";
  MakeFolderW(run.home);
  run.program = run.home + L"\\folderpurge-cli.exe";
  ASSERT_TRUE(CopyFileW(built.c_str(), run.program.c_str(), TRUE)) << GetLastError();
  MakeFolderW(run.home + L"\\中文");
  MakeFileW(run.home + L"\\中文\\文件");
  MakeFolderW(run.home + L"\\保留");
  MakeFileW(run.home + L"\\保留\\文件");
  run.tree.Make({"程序 目录/list.txt"}, "\xD6\xD0\xCE\xC4\r\n");  // 中文 in GBK
}

TEST(Win32Cli, removes_what_its_list_names_beside_it_in_a_chinese_folder) {
  CliRun run;
  ASSERT_NO_FATAL_FAILURE(SetUpCliRun(run));
  DWORD exit_code = 1;

  // The list is found from the working folder...
  std::string out = RunAndRead(run.program, L"folderpurge-cli.exe list.txt",
                               run.tree.Root().wstring(), exit_code);
  EXPECT_EQ(exit_code, 2u) << out;  // no list.txt there
  EXPECT_TRUE(ExistsW(run.home + L"\\中文"));

  // ...and the names in it from the program's folder.
  out = RunAndRead(run.program, L"folderpurge-cli.exe list.txt", run.home, exit_code);
  EXPECT_EQ(exit_code, 0u) << out;
  EXPECT_EQ(out, "removed\t中文\r\n");  // in UTF-8; a text-mode stream: CR LF
  EXPECT_FALSE(ExistsW(run.home + L"\\中文"));
  EXPECT_TRUE(ExistsW(run.home + L"\\保留\\文件"));
}

// The arguments reach the core as UTF-8, from the UTF-16 command line, not in the ANSI code
// page, which would name another folder.
TEST(Win32Cli, takes_a_list_path_with_chinese_names) {
  CliRun run;
  ASSERT_NO_FATAL_FAILURE(SetUpCliRun(run));
  DWORD exit_code = 1;
  const std::string out =
      RunAndRead(run.program, L"folderpurge-cli.exe \"" + run.home + L"\\list.txt\"",
                 run.tree.Root().wstring(), exit_code);
  EXPECT_EQ(exit_code, 0u) << out;
  EXPECT_FALSE(ExistsW(run.home + L"\\中文"));
  EXPECT_TRUE(ExistsW(run.home + L"\\保留\\文件"));
}

}  // namespace
}  // namespace folderpurge

namespace folderpurge {
namespace {

// The list ambiguous.txt in the program's folder: its bytes are the GBK list holding 图片 and
// the UTF-8 list holding "ͼƬ", the two readings.
constexpr const wchar_t* kReadings[] = {L"图片", L"\u037C\u01AC"};
void WriteAmbiguousList(CliRun& run) {
  run.tree.Make({"程序 目录/ambiguous.txt"}, "\xCD\xBC\xC6\xAC\r\n");
}

// The folder `name` in the program's folder, holding the file f.
void MakeFolderWithFile(const CliRun& run, const wchar_t* name) {
  MakeFolderW(run.home + L"\\" + name);
  MakeFileW(run.home + L"\\" + name + L"\\f");
}

// The program removes whichever of the two readings is there.
TEST(Win32Cli, removes_the_folder_an_ambiguous_list_names_in_either_reading) {
  CliRun run;
  ASSERT_NO_FATAL_FAILURE(SetUpCliRun(run));
  WriteAmbiguousList(run);
  for (const wchar_t* folder : kReadings) {
    MakeFolderWithFile(run, folder);
    DWORD exit_code = 1;
    const std::string out =
        RunAndRead(run.program, L"folderpurge-cli.exe ambiguous.txt", run.home, exit_code);
    EXPECT_EQ(exit_code, 0u) << out;
    EXPECT_EQ(out, "removed\t" + testing::ToText(folder) + "\r\n");  // as the run read it
    EXPECT_FALSE(ExistsW(run.home + L"\\" + folder)) << testing::ToText(folder);
  }
  EXPECT_TRUE(ExistsW(run.home + L"\\中文\\文件"));
}

}  // namespace
}  // namespace folderpurge

namespace folderpurge {
namespace {

// Whether every byte of `text` is valid UTF-8.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t len = utf8::Decode(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// A file held open without delete sharing in a folder an ANSI (GBK) list names: one report
// line per list line, all UTF-8 (the list's lines from the code page), the reason in the
// system's own Chinese words without its line end; the summary after it.
TEST(Win32Cli, reports_in_utf8_one_line_per_list_line_with_the_systems_words) {
  CliRun run;
  ASSERT_NO_FATAL_FAILURE(SetUpCliRun(run));
  MakeFolderW(run.home + L"\\文件夹");
  MakeFileW(run.home + L"\\文件夹\\held.txt");
  // 文件夹, 中文 and 保留 in GBK.
  run.tree.Make({"程序 目录/held.txt"},
                "\xCE\xC4\xBC\xFE\xBC\xD0\r\n\xD6\xD0\xCE\xC4\r\n\xB1\xA3\xC1\xF4\\none\r\n");
  const std::string freed = SpaceText(AllocatedTreeW(run.home + L"\\中文"));
  HANDLE held = CreateFileW((run.home + L"\\文件夹\\held.txt").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD exit_code = 0;
  std::string err;
  const std::string out =
      RunAndRead(run.program, L"folderpurge-cli.exe held.txt", run.home, exit_code, &err);
  CloseHandle(held);
  EXPECT_EQ(exit_code, 1u) << out << err;
  EXPECT_EQ(out,
            "left\t文件夹\t2 entries left: 共享冲突 (文件夹/held.txt)\r\n"
            "removed\t中文\r\n"
            "missing\t保留\\none\r\n");
  EXPECT_TRUE(IsUtf8(out));
  EXPECT_EQ(err,
            "folderpurge-cli: 3 lines: 1 removed, 1 missing, 1 left, 0 not a folder, 0 rejected; "
            "2 entries removed, " +
                freed + " freed\r\n");
  EXPECT_TRUE(ExistsW(run.home + L"\\文件夹\\held.txt"));
  EXPECT_FALSE(ExistsW(run.home + L"\\中文"));
}

// The space the runner's summary gives is the allocation size of what it removed, as the
// system gives it beforehand: a file of 100,000 bytes its clusters, a file with a second link
// outside the tree nothing (its data stays), the folder its own; a dry run says the same.
TEST(Win32Cli, the_summary_gives_the_allocated_space_and_a_file_linked_elsewhere_frees_none) {
  CliRun run;
  ASSERT_NO_FATAL_FAILURE(SetUpCliRun(run));
  const std::wstring folder = run.home + L"\\空间";
  MakeFolderW(folder);
  run.tree.Make({"程序 目录/空间/big"}, std::string(100000, 'x'));
  MakeFileW(folder + L"\\linked");
  ASSERT_TRUE(
      CreateHardLinkW((run.home + L"\\kept").c_str(), (folder + L"\\linked").c_str(), nullptr))
      << GetLastError();
  run.tree.Make({"程序 目录/space.txt"}, "\xBF\xD5\xBC\xE4\r\n");  // 空间 in GBK
  const std::uint64_t big = AllocatedW(folder + L"\\big");
  ASSERT_GE(big, 100000u);
  ASSERT_GT(AllocatedW(folder + L"\\linked"), 0u);
  const std::string freed = SpaceText(AllocatedW(folder) + big);
  for (const wchar_t* dry : {L" --dry-run", L""}) {
    DWORD exit_code = 1;
    std::string err;
    const std::string out =
        RunAndRead(run.program, L"folderpurge-cli.exe" + std::wstring(dry) + L" space.txt",
                   run.home, exit_code, &err);
    EXPECT_EQ(exit_code, 0u) << out << err;
    const std::string tail = *dry ? "; 3 entries would be removed, " + freed + " would be freed\r\n"
                                  : "; 3 entries removed, " + freed + " freed\r\n";
    EXPECT_TRUE(err.ends_with(tail)) << err << "wanted: " << tail;
  }
  EXPECT_FALSE(ExistsW(folder));
  EXPECT_TRUE(ExistsW(run.home + L"\\kept"));
}

// With the folders of both readings of ambiguous.txt there, neither reading is safe to take,
// and the line is rejected; nothing is deleted.
TEST(Win32Cli, rejects_a_line_both_of_whose_readings_name_an_entry) {
  CliRun run;
  ASSERT_NO_FATAL_FAILURE(SetUpCliRun(run));
  WriteAmbiguousList(run);
  for (const wchar_t* folder : kReadings) MakeFolderWithFile(run, folder);
  for (const wchar_t* dry : {L"--dry-run ", L""}) {
    DWORD exit_code = 0;
    const std::string out =
        RunAndRead(run.program, std::wstring(L"folderpurge-cli.exe ") + dry + L"ambiguous.txt",
                   run.home, exit_code);
    EXPECT_EQ(exit_code, 1u) << out;
    EXPECT_EQ(out, "rejected\t\u037C\u01AC\tambiguous: both readings name an entry\r\n");
    EXPECT_TRUE(ExistsW(run.home + L"\\图片\\f"));
    EXPECT_TRUE(ExistsW(run.home + L"\\\u037C\u01AC\\f"));
  }
}

// Fields are quoted by the same rule on Windows, after the line is UTF-8: a C1 control (here
// U+009B, CSI) and a tab (a name Windows refuses) are quoted, in the line and in the reason's
// path; a Chinese name is not.
TEST(Win32Cli, quotes_controls_in_the_report_and_nothing_else) {
  CliRun run;
  ASSERT_NO_FATAL_FAILURE(SetUpCliRun(run));
  run.tree.Make({"程序 目录/quoted.txt"},
                "\xEF\xBB\xBFx\xC2\x9B"
                "2K\r\n名\t字\r\n目录 名\r\n");
  DWORD exit_code = 0;
  const std::string out =
      RunAndRead(run.program, L"folderpurge-cli.exe quoted.txt", run.home, exit_code);
  EXPECT_EQ(exit_code, 1u) << out;
  EXPECT_EQ(out,
            "missing\t\"x\\302\\2332K\"\r\n"
            "rejected\t\"名\\t字\"\tname not allowed (\"名\\t字\")\r\n"
            "missing\t目录 名\r\n");
}

}  // namespace
}  // namespace folderpurge

namespace folderpurge {
namespace {

// The 8.3 short name Windows gives the entry at `path` (its last part), or "" when it has none.
std::string ShortName(const std::wstring& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  const std::wstring full(buffer, n);
  return testing::ToText(full.substr(full.find_last_of(L'\\') + 1));
}

// Folders named by their long names and by their 8.3 short names, and folders beneath one
// named through its parent's short name: each folder is removed once, by the first line that
// names it, and the lines after say missing, at the default jobs as one line at a time; the
// entries removed are those the trees held, once.
TEST(Win32Cli, long_and_short_names_of_one_folder_report_as_one_line_at_a_time_does) {
  CliRun run;
  ASSERT_NO_FATAL_FAILURE(SetUpCliRun(run));
  for (const wchar_t* jobs : {L" --jobs 1", L""}) {
    // 64 entries in the one, 43 in the two, themselves included.
    for (const wchar_t* top : {L"longfoldername_one", L"longparentname_two"})
      MakeFolderW(run.home + L"\\" + top);
    for (const wchar_t* d : {L"one\\a", L"one\\b", L"one\\c", L"two\\sub", L"two\\other"}) {
      const std::wstring folder =
          run.home + (d[1] == L'n' ? L"\\longfoldername_" : L"\\longparentname_") + d;
      MakeFolderW(folder);
      for (int i = 0; i < 20; ++i) MakeFileW(folder + L"\\f" + std::to_wstring(i));
    }
    const std::string one = ShortName(run.home + L"\\longfoldername_one");
    const std::string two = ShortName(run.home + L"\\longparentname_two");
    if (one.empty() || one == "longfoldername_one" || two.empty())
      GTEST_SKIP() << "no 8.3 short names on this file system";
    run.tree.Make({"程序 目录/short.txt"}, "longfoldername_one\r\n" + one + "\r\n" + two +
                                               "\\sub\r\nlongparentname_two\r\n" + two + "\r\n" +
                                               two + "\\other\r\nlongfoldername_one\\a\r\n");
    const std::string freed = SpaceText(AllocatedTreeW(run.home + L"\\longfoldername_one") +
                                        AllocatedTreeW(run.home + L"\\longparentname_two"));
    DWORD exit_code = 1;
    std::string err;
    const std::string out =
        RunAndRead(run.program, L"folderpurge-cli.exe" + std::wstring(jobs) + L" short.txt",
                   run.home, exit_code, &err);
    EXPECT_EQ(exit_code, 0u) << out << err;
    EXPECT_EQ(out,
              "removed\tlongfoldername_one\r\n"
              "missing\t" +
                  one +
                  "\r\n"
                  "removed\t" +
                  two +
                  "\\sub\r\n"
                  "removed\tlongparentname_two\r\n"
                  "missing\t" +
                  two +
                  "\r\n"
                  "missing\t" +
                  two +
                  "\\other\r\n"
                  "missing\tlongfoldername_one\\a\r\n")
        << testing::ToText(jobs);
    EXPECT_EQ(err,
              "folderpurge-cli: 7 lines: 3 removed, 4 missing, 0 left, 0 not a folder, 0 rejected; "
              "107 entries removed, " +
                  freed + " freed\r\n")
        << testing::ToText(jobs);
    EXPECT_FALSE(ExistsW(run.home + L"\\longfoldername_one"));
    EXPECT_FALSE(ExistsW(run.home + L"\\longparentname_two"));
  }
}

}  // namespace
}  // namespace folderpurge
