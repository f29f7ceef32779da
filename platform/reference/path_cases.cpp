/*
 * Feeds fixed tables of paths to the shell and kernel path functions and prints what each returns
 * and leaves in its buffer. One table of pairs serves both PathCombineW and PathAppendW, so the
 * same row name can be compared between path.combine and path.append. The calls work on the text
 * alone and need no files on disk.
 */
#include "probe_output.h"

namespace reference {
namespace {

std::string Text(const wchar_t* text) {
  return text == nullptr ? "(null)" : Escaped(std::wstring(text));
}

}  // namespace

void PathCases() {
  struct Pair {
    const char* name;
    const wchar_t* first;
    const wchar_t* second;
  };
  const Pair combine[] = {
      {"relative", L"C:\\a", L"b"},
      {"rooted", L"C:\\a", L"\\b"},
      {"absolute", L"C:\\a", L"D:\\b"},
      {"dotdot", L"C:\\a\\b", L"..\\c"},
      {"dot", L"C:\\a\\.\\b", L"c"},
      {"dotdot-in-first", L"C:\\a\\..\\b", L"c"},
      {"trailing", L"C:\\a\\", L"b"},
      {"null-first", nullptr, L"C:\\x"},
      {"null-second", L"C:\\x", nullptr},
      {"empty-both", L"", L""},
      {"above-root", L"C:\\", L"..\\..\\x"},
      {"unc", L"\\\\server\\share", L"x"},
      // "." and ".." as the last part, of either half.
      {"dot-end", L"C:\\a", L"."},
      {"dotdot-end", L"C:\\a\\b", L".."},
      {"dot-end-slash", L"C:\\a", L".\\"},
      {"dotdot-end-slash", L"C:\\a\\b", L"..\\"},
      {"name-dot-end", L"C:\\a", L"b\\."},
      {"name-dotdot-end", L"C:\\a", L"b\\.."},
      {"first-dot-end", L"C:\\a\\.", L"b"},
      {"first-dotdot-end", L"C:\\a\\b\\..", L"c"},
      {"first-dot-only", L"C:\\a\\.", L""},
      {"first-dotdot-only", L"C:\\a\\b\\..", L""},
      {"dotdot-to-root", L"C:\\a", L".."},
      {"root-dot", L"C:\\", L"."},
      {"root-dotdot", L"C:\\", L".."},
      {"three-dots", L"C:\\a", L"..."},
      {"name-trailing-dot", L"C:\\a", L"b."},
      {"unc-dotdot", L"\\\\server\\share", L".."},
  };
  for (const Pair& c : combine) {
    // The preset text would show up if the call returned a pointer without writing to the buffer.
    wchar_t out[MAX_PATH] = L"unchanged";
    LPWSTR result = PathCombineW(out, c.first, c.second);
    Line(std::string("path.combine.") + c.name, result == nullptr ? "(null)" : Text(out));
  }
  for (const Pair& c : combine) {
    // The first half is copied into the buffer below, so rows with a null half are left to
    // PathCombineW.
    if (c.first == nullptr || c.second == nullptr)
      continue;
    wchar_t out[MAX_PATH];
    // PathAppendW edits its buffer in place and takes no size, so each row gets a fresh copy in a
    // buffer of MAX_PATH units.
    lstrcpynW(out, c.first, MAX_PATH);
    BOOL ok = PathAppendW(out, c.second);
    Line(std::string("path.append.") + c.name, Number(ok != FALSE) + ":" + Text(out));
  }
  const struct {
    const char* name;
    const wchar_t* path;
  } full[] = {
      {"trailing-dot-blank", L"C:\\a\\b. "},
      {"trailing-dots", L"C:\\a\\b..."},
      {"dotdot", L"C:\\a\\..\\b"},
      {"dot", L"C:\\a\\.\\b\\"},
      {"forward", L"C:/a/b"},
      {"doubled", L"C:\\a\\\\b"},
      {"above-root", L"C:\\..\\x"},
      {"dots-in-middle", L"C:\\a. \\b"},
  };
  for (const auto& c : full) {
    wchar_t out[MAX_PATH];
    // Stays null when the result has no file part, as for a path that ends in a backslash.
    LPWSTR filePart = nullptr;
    DWORD length = GetFullPathNameW(c.path, MAX_PATH, out, &filePart);
    // A length of 0 means failure, and the buffer is then not read. For C:\a\..\b the full path is
    // C:\b, so the line holds length 4 and file part b.
    Line(std::string("path.full.") + c.name,
         Number(length) + ":" + Text(length ? out : L"") +
             " file=" + (filePart == nullptr ? "(null)" : Text(filePart)));
  }
  wchar_t small[4];
  // C:\abc\def has 10 units and cannot fit in 4. The return value is then the size needed with the
  // terminator, 11, and the buffer's content is not printed.
  Line("path.full.small", Number(GetFullPathNameW(L"C:\\abc\\def", 4, small, nullptr)));
  const wchar_t* removes[] = {L"C:\\a\\b.txt", L"C:\\a", L"C:\\", L"a", L"\\a", L"C:\\a\\"};
  int index = 0;
  for (const wchar_t* path : removes) {
    wchar_t out[MAX_PATH];
    lstrcpynW(out, path, MAX_PATH);
    BOOL changed = PathRemoveFileSpecW(out);
    // Cases are named by position, from 0 for C:\a\b.txt, so a row inserted in the middle renames
    // those after it.
    Line("path.remove-file-spec." + Number(index++), Number(changed != FALSE) + ":" + Text(out));
  }
}

}  // namespace reference
