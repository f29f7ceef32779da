/*
 * Runs Win32 file calls against a small tree under C:\kvref and prints each answer as one line.
 * FileCases builds the folder dir, queries it and takes it down again; LogFolderCases does the
 * same in a sibling folder, so its files stay out of the listings of dir. Helpers turn attributes
 * and search results into text together with the last error. C:\kvref must exist beforehand,
 * because CreateDirectoryW makes just the last part of a path.
 */
#include "probe_output.h"

#include <algorithm>
#include <vector>

namespace reference {
namespace {

// CREATE_ALWAYS empties a file that is already there, so a leftover from an earlier run ends up
// with the same five bytes. The parent folder has to exist first.
void Touch(const wchar_t* path) {
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, "12345", 5, &written, nullptr);
  CloseHandle(file);
}

std::string Attributes(const wchar_t* path) {
  // Clears the thread's last error, so that a code printed below cannot be a leftover from an
  // earlier call.
  SetLastError(0);
  DWORD attributes = GetFileAttributesW(path);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%lx", static_cast<unsigned long>(attributes));
  return std::string(buffer) +
         (attributes == INVALID_FILE_ATTRIBUTES ? " error=" + Number(GetLastError()) : "");
}

// Gives the matches as a sorted list, each name followed by a comma, then the error that ended the
// search; a search that finds nothing gives "none" and its error instead.
std::string Find(const wchar_t* pattern) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE)
    return "none error=" + Number(GetLastError());
  std::vector<std::string> names;
  do {
    // The slash that marks a folder is added before sorting and takes part in it: "../" comes
    // before "./", because '.' is 0x2E and '/' is 0x2F.
    names.push_back(Escaped(std::wstring(data.cFileName)) +
                    ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : ""));
  } while (FindNextFileW(find, &data));
  // Has to be read before FindClose, which may change the last error. A listing that ran to its
  // end gives 18, ERROR_NO_MORE_FILES.
  DWORD end = GetLastError();
  FindClose(find);
  // The order in which a search returns names depends on the file system, so sorting keeps the
  // line comparable.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names)
    out += name + ",";
  return out + " end=" + Number(end);
}

// The rotated logs are found by a name with a wildcard between two dots.
void LogFolderCases() {
  CreateDirectoryW(L"C:\\kvref\\logs", nullptr);
  // Near misses for k.*.log: k.log has one dot where the pattern has two, k.1.log.old goes on
  // after .log, and kk.1.log starts differently.
  const wchar_t* names[] = {L"C:\\kvref\\logs\\k.1.log", L"C:\\kvref\\logs\\k.log",
                            L"C:\\kvref\\logs\\k.20.log", L"C:\\kvref\\logs\\k.1.log.old",
                            L"C:\\kvref\\logs\\kk.1.log"};
  for (const wchar_t* name : names)
    Touch(name);
  Line("file.find.between-dots", Find(L"C:\\kvref\\logs\\k.*.log"));
  Line("file.find.star-dot-star-logs", Find(L"C:\\kvref\\logs\\*.*"));
  for (const wchar_t* name : names)
    DeleteFileW(name);
  RemoveDirectoryW(L"C:\\kvref\\logs");
}

}  // namespace

void FileCases() {
  CreateDirectoryW(L"C:\\kvref\\dir", nullptr);
  Touch(L"C:\\kvref\\dir\\a.txt");
  Touch(L"C:\\kvref\\dir\\b.TXT");
  // One letter too long for both *.txt and ?.t?t, while b.TXT tests them for letter case.
  Touch(L"C:\\kvref\\dir\\c.text");
  Touch(L"C:\\kvref\\dir\\noext");
  CreateDirectoryW(L"C:\\kvref\\dir\\sub", nullptr);
  LogFolderCases();
  Line("file.create-existing-dir",
       Number(CreateDirectoryW(L"C:\\kvref\\dir", nullptr)) + " error=" + Number(GetLastError()));
  Line("file.attributes.dir", Attributes(L"C:\\kvref\\dir"));
  // This case and the next differ in what is missing: the last part of the path, or a folder on
  // the way to it. Windows tells them apart as errors 2 and 3.
  Line("file.attributes.missing", Attributes(L"C:\\kvref\\dir\\missing"));
  Line("file.attributes.missing-folder", Attributes(L"C:\\kvref\\nowhere\\x"));
  Line("file.attributes.trailing-backslash-file", Attributes(L"C:\\kvref\\dir\\a.txt\\"));
  Line("file.attributes.case", Attributes(L"C:\\KVREF\\DIR\\A.TXT"));
  Line("file.find.star", Find(L"C:\\kvref\\dir\\*"));
  Line("file.find.txt", Find(L"C:\\kvref\\dir\\*.txt"));
  Line("file.find.question", Find(L"C:\\kvref\\dir\\?.t?t"));
  Line("file.find.prefix", Find(L"C:\\kvref\\dir\\no*"));
  Line("file.find.exact", Find(L"C:\\kvref\\dir\\a.txt"));
  Line("file.find.none", Find(L"C:\\kvref\\dir\\*.zip"));
  Line("file.find.missing-folder", Find(L"C:\\kvref\\nowhere\\*"));
  // A pattern's final dot stands for the end of a name without an extension.
  Line("file.find.star-dot-star", Find(L"C:\\kvref\\dir\\*.*"));
  Line("file.find.star-dot", Find(L"C:\\kvref\\dir\\*."));
  Line("file.find.name-dot", Find(L"C:\\kvref\\dir\\noext."));
  Line("file.find.prefix-dot", Find(L"C:\\kvref\\dir\\no*."));
  Line("file.find.extension-dot", Find(L"C:\\kvref\\dir\\a.txt."));
  // Five question marks are exactly the length of noext; sub is shorter, so it shows whether a
  // question mark may match nothing.
  Line("file.find.question-dot", Find(L"C:\\kvref\\dir\\?????."));
  Line("file.find.star-dots", Find(L"C:\\kvref\\dir\\*.."));
  Line("file.find.dot-star", Find(L"C:\\kvref\\dir\\.*"));
  Line("file.delete-dir-not-empty",
       Number(RemoveDirectoryW(L"C:\\kvref\\dir")) + " error=" + Number(GetLastError()));
  Line("file.delete-missing",
       Number(DeleteFileW(L"C:\\kvref\\dir\\missing")) + " error=" + Number(GetLastError()));
  HANDLE exclusive = CreateFileW(L"C:\\kvref\\dir\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  Line("file.open-existing", Number(exclusive != INVALID_HANDLE_VALUE));
  // The handle was opened with share mode 0, so it must be closed before the CREATE_NEW case;
  // otherwise that case could meet a sharing conflict and not just the existing file.
  CloseHandle(exclusive);
  HANDLE created = CreateFileW(L"C:\\kvref\\dir\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  Line("file.create-new-existing",
       Number(created != INVALID_HANDLE_VALUE) + " error=" + Number(GetLastError()));
  // The files and sub go first, since RemoveDirectoryW removes only an empty folder.
  for (const wchar_t* name : {L"C:\\kvref\\dir\\a.txt", L"C:\\kvref\\dir\\b.TXT",
                              L"C:\\kvref\\dir\\c.text", L"C:\\kvref\\dir\\noext"})
    DeleteFileW(name);
  RemoveDirectoryW(L"C:\\kvref\\dir\\sub");
  RemoveDirectoryW(L"C:\\kvref\\dir");
}

}  // namespace reference
