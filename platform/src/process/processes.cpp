// CreateProcessW and the shell's start calls: work out the program, its argv, environment and
// folder the way Windows does, then start it through the launcher.
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "file_object.h"
#include "plat/machine.h"
#include "plat/module_file.h"
#include "plat/text.h"
#include "process_command_line.h"
#include "process_launch.h"
#include "process_search_path.h"
#include "win32/handles.h"
#include "win32/process.h"

namespace {

// `program` is a host path, while `arguments` holds the argv as Windows text with the program word
// first.
struct ProgramAndArguments {
  std::string program;
  std::vector<std::wstring> arguments;
};

// The program of a command line without an application name. An unquoted first word that holds
// no program is tried with the following words added one by one, so that an unquoted
// "C:\Program Files\x.exe a" still finds its program.
std::optional<ProgramAndArguments> ProgramOfCommandLine(std::wstring_view line, DWORD* error) {
  // The folder list is built once, since the loop below may search it many times.
  const std::vector<std::wstring> folders = plat::ProgramSearchFolders();
  plat::ProgramWord first = plat::ReadProgramWord(line);
  if (first.word.empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  // argv[0] keeps the word as it was written, not the path that was found.
  if (std::optional<std::string> program = plat::LocateProgram(first.word, folders)) {
    ProgramAndArguments result{*program, {first.word}};
    for (std::wstring& word : plat::SplitArguments(line.substr(first.end)))
      result.arguments.push_back(std::move(word));
    return result;
  }
  if (line.front() != L'"') {
    size_t stop = first.end;
    while (stop < line.size()) {
      // In "C:\Program Files\x.exe a" the first word ends at 10; the search from 11 finds the
      // blank at 22, and the first 22 characters are the next name to try. "C:\Program" and
      // "C:\Program.exe" have been tried by then, so they win if they exist. Without a further
      // blank the whole line is tried last.
      size_t nextBlank = line.find_first_of(L" \t", stop + 1);
      stop = nextBlank == std::wstring_view::npos ? line.size() : nextBlank;
      std::wstring name(line.substr(0, stop));
      // A quote cannot be part of a Windows file name, so longer names need no test.
      if (name.find(L'"') != std::wstring::npos)
        break;
      if (std::optional<std::string> program = plat::LocateProgram(name, folders)) {
        ProgramAndArguments result{*program, {name}};
        // The rest starts at the blank, so the words that became part of the name are not repeated
        // as arguments.
        for (std::wstring& word : plat::SplitArguments(line.substr(stop)))
          result.arguments.push_back(std::move(word));
        return result;
      }
    }
  }
  *error = ERROR_FILE_NOT_FOUND;
  return std::nullopt;
}

std::optional<ProgramAndArguments> ResolveProgram(LPCWSTR applicationName, LPCWSTR commandLine,
                                                  DWORD* error) {
  const bool hasCommandLine = commandLine != nullptr && commandLine[0] != L'\0';
  if (applicationName == nullptr || applicationName[0] == L'\0') {
    if (!hasCommandLine) {
      *error = ERROR_INVALID_PARAMETER;
      return std::nullopt;
    }
    return ProgramOfCommandLine(commandLine, error);
  }
  // An application name is not searched for: it names a file, relative to the current folder.
  std::wstring name = applicationName;
  // With this one folder a bare name is looked for in the current folder and not in PATH; a name
  // with a folder part ignores the list.
  std::optional<std::string> program = plat::LocateProgram(name, {plat::CurrentFolder()});
  if (!program) {
    *error = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  // The command line becomes the argv as a whole. Its first word is what the program sees as
  // argv[0] and may differ from the file that runs.
  ProgramAndArguments result{*program, {}};
  if (hasCommandLine)
    result.arguments = plat::SplitCommandLine(commandLine);
  else
    result.arguments.push_back(name);
  return result;
}

// A Windows environment block: NAME=VALUE strings, each terminated, the block by an empty one.
// Entries that start with "=" are the per-drive folders of a Windows shell and mean nothing here.
template <typename Char>
std::vector<std::string> ReadEnvironmentBlock(const Char* block) {
  std::vector<std::string> entries;
  // For "A=1" and "B=2" the block moves on by 4 characters each time, 3 and the terminator, and
  // stops at the empty string. The step comes before the test for '=', so a skipped entry is
  // passed as well.
  while (*block != Char()) {
    std::basic_string<Char> entry(block);
    block += entry.size() + 1;
    if (entry.front() == Char('='))
      continue;
    if constexpr (sizeof(Char) == 1)
      entries.push_back(entry);
    else
      entries.push_back(plat::ToUtf8(entry));
  }
  return entries;
}

std::string HostDirectory(LPCWSTR currentDirectory) {
  // A folder that the caller names is converted but not tested here; Launch tests it and returns
  // ERROR_DIRECTORY.
  if (currentDirectory != nullptr && currentDirectory[0] != L'\0')
    return plat::ToHostPath(currentDirectory);
  // The parent's current folder, which the layer may keep apart from the host's.
  std::wstring current = plat::CurrentFolder();
  if (current.empty())
    return std::string();
  struct stat info;
  std::string hostPath = plat::ToHostPath(current);
  // If the current folder is no folder on the host, the empty result lets the child start in the
  // host's own current folder of this process.
  return stat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? hostPath : std::string();
}

BOOL StartResolved(ProgramAndArguments resolved, const std::string& executable, DWORD creationFlags,
                   LPVOID environment, LPCWSTR currentDirectory,
                   LPPROCESS_INFORMATION processInformation) {
  plat::LaunchRequest request;
  request.program = std::move(resolved.program);
  request.executable = executable;
  request.arguments = std::move(resolved.arguments);
  // The block does not say how wide its characters are; the flag is the only sign. A null block
  // leaves the field unset, and the child gets our environment.
  if (environment != nullptr) {
    request.environment = (creationFlags & CREATE_UNICODE_ENVIRONMENT)
                              ? ReadEnvironmentBlock(static_cast<const wchar_t*>(environment))
                              : ReadEnvironmentBlock(static_cast<const char*>(environment));
  }
  request.directory = HostDirectory(currentDirectory);
  if (currentDirectory != nullptr && currentDirectory[0] != L'\0' && request.directory.empty()) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // A local structure, so that the caller's is written only after a full success.
  PROCESS_INFORMATION started{};
  DWORD error = plat::Launch(request, &started);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  *processInformation = started;
  return TRUE;
}

BOOL CreateProcessChecked(LPCWSTR applicationName, LPWSTR commandLine, DWORD creationFlags,
                          LPVOID environment, LPCWSTR currentDirectory,
                          LPPROCESS_INFORMATION processInformation) {
  if (processInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  std::optional<ProgramAndArguments> resolved =
      ResolveProgram(applicationName, commandLine, &error);
  if (!resolved) {
    SetLastError(error);
    return FALSE;
  }
  return StartResolved(std::move(*resolved), std::string(), creationFlags, environment,
                       currentDirectory, processInformation);
}

// The name that an open descriptor's file has now, when it still has one.
bool CurrentNameOf(int fd, std::string* name) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buffer(4096, '\0');
  ssize_t size = readlink(link.c_str(), buffer.data(), buffer.size());
  // A result that fills the buffer may have been cut off. Pipes and sockets have links such as
  // "pipe:[123]", which do not start with a slash.
  if (size <= 0 || static_cast<size_t>(size) >= buffer.size() || buffer[0] != '/')
    return false;
  buffer.resize(static_cast<size_t>(size));
  struct stat opened {};
  struct stat named {};
  // The link of a deleted file ends in " (deleted)", and another file may have taken the old name.
  // Device and inode together show that the name still leads to the file that is open.
  if (fstat(fd, &opened) != 0 || stat(buffer.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return false;
  *name = std::move(buffer);
  return true;
}

bool IsProgramFile(const std::string& hostPath) {
  if (access(hostPath.c_str(), X_OK) != 0)
    return false;
  // O_CLOEXEC keeps the descriptor out of a child that another thread starts at this moment.
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char magic[4] = {};
  ssize_t got = read(fd, magic, sizeof(magic));
  close(fd);
  // The literal is split because 'E' is a hex digit and would otherwise join the escape \x7f. A
  // two-byte file can only match the "#!" of a script.
  return (got == 4 && std::memcmp(magic,
                                  "\x7f"
                                  "ELF",
                                  4) == 0) ||
         (got >= 2 && magic[0] == '#' && magic[1] == '!');
}

// No verb at all means open. "runas" is accepted and started in the same way.
bool IsKnownVerb(LPCWSTR verb) {
  return verb == nullptr || verb[0] == L'\0' || plat::EqualsNoCase(verb, L"open") ||
         plat::EqualsNoCase(verb, L"runas");
}

// Callers of ShellExecuteW get only hInstApp back, so the error has to be there as well as in the
// last error. The SE_ERR values are at most 32, which marks a failure.
BOOL FailShellExecute(SHELLEXECUTEINFOW* info, int shellError, DWORD error) {
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(shellError));
  SetLastError(error);
  return FALSE;
}

}  // namespace

// No exception may leave an API function, so one thrown while paths or arguments are built becomes
// an error code. The parameters without a name have no effect.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION processInformation) {
  try {
    return CreateProcessChecked(applicationName, commandLine, creationFlags, environment,
                                currentDirectory, processInformation);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

namespace plat {

BOOL CreateProcessFromOpenFile(HANDLE file, LPWSTR commandLine, DWORD creationFlags,
                               LPVOID environment, LPCWSTR currentDirectory,
                               LPPROCESS_INFORMATION processInformation) {
  try {
    std::shared_ptr<FileObject> object = LookupFile(file);
    if (object == nullptr)
      return FALSE;
    if (processInformation == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The name serves for argv, error codes and the remembered image path. What runs is the
    // descriptor, so a rename after this point does not change the program.
    std::string name;
    if (!CurrentNameOf(object->fd(), &name)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    ProgramAndArguments resolved{name, {}};
    if (commandLine != nullptr && commandLine[0] != L'\0')
      resolved.arguments = SplitCommandLine(commandLine);
    else
      resolved.arguments.push_back(ToWindowsPath(name));
    // The child gets its own copy of the descriptor table, so this name is the open file there
    // too, up to the moment the program replaces the child.
    return StartResolved(std::move(resolved), "/proc/self/fd/" + std::to_string(object->fd()),
                         creationFlags, environment, currentDirectory, processInformation);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

}  // namespace plat

// The first parameter has no effect here: the start is that of CreateProcessW.
BOOL CreateProcessAsUserW(HANDLE, LPCWSTR applicationName, LPWSTR commandLine,
                          LPSECURITY_ATTRIBUTES processAttributes,
                          LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                          DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                          LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  return CreateProcessW(applicationName, commandLine, processAttributes, threadAttributes,
                        inheritHandles, creationFlags, environment, currentDirectory, startupInfo,
                        processInformation);
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  // cbSize tells which layout the caller was built with; on a mismatch no field is written, not
  // even hInstApp.
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so that hProcess is null on each failure below.
  info->hInstApp = nullptr;
  info->hProcess = nullptr;
  try {
    if (info->lpFile == nullptr || info->lpFile[0] == L'\0')
      return FailShellExecute(info, SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    // The working folder comes first for a bare name, then the usual program folders.
    std::vector<std::wstring> folders;
    if (info->lpDirectory != nullptr && info->lpDirectory[0] != L'\0')
      folders.push_back(info->lpDirectory);
    for (std::wstring& folder : plat::ProgramSearchFolders())
      folders.push_back(std::move(folder));
    const std::wstring file = info->lpFile;
    std::optional<std::string> program = plat::LocateProgram(file, folders);
    if (!program) {
      // LocateProgram accepts only regular files, so a path can exist and still not be found. A
      // bare name is not tested this way and counts as missing.
      struct stat status;
      std::string hostPath = plat::ToHostPath(file);
      if (plat::HasFolderPart(file) && stat(hostPath.c_str(), &status) == 0)
        return FailShellExecute(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);  // a folder
      return FailShellExecute(info, SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    }
    // Documents would need file associations, which this machine does not have.
    if (!IsKnownVerb(info->lpVerb) || !IsProgramFile(*program))
      return FailShellExecute(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);

    plat::LaunchRequest request;
    request.program = *program;
    request.arguments.push_back(file);
    if (info->lpParameters != nullptr)
      for (std::wstring& word : plat::SplitArguments(info->lpParameters))
        request.arguments.push_back(std::move(word));
    request.directory = HostDirectory(info->lpDirectory);
    if (info->lpDirectory != nullptr && info->lpDirectory[0] != L'\0' && request.directory.empty())
      return FailShellExecute(info, SE_ERR_PNF, ERROR_PATH_NOT_FOUND);

    PROCESS_INFORMATION started{};
    DWORD error = plat::Launch(request, &started);
    // Launch errors become the shell code closest to them. SE_ERR_OOM stands for whatever is left,
    // and the last error then keeps the exact reason.
    if (error == ERROR_DIRECTORY)
      return FailShellExecute(info, SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    if (error == ERROR_BAD_EXE_FORMAT)
      return FailShellExecute(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    if (error == ERROR_ACCESS_DENIED)
      return FailShellExecute(info, SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
    if (error != ERROR_SUCCESS)
      return FailShellExecute(info, SE_ERR_OOM, error);

    // The structure has no field for the thread. Closing the handles does not end the child: its
    // reaper holds the state until it exits.
    CloseHandle(started.hThread);
    if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
      info->hProcess = started.hProcess;
    else
      CloseHandle(started.hProcess);
    // Any value above 32 means success; callers only compare.
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
    return TRUE;
  } catch (...) {
    return FailShellExecute(info, SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
  }
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, INT showCmd) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_DEFAULT;
  info.hwnd = hwnd;
  info.lpVerb = operation;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = showCmd;
  // The result is read from hInstApp, so the BOOL is not needed. The mask asks for no process
  // handle, and ShellExecuteExW closes it.
  ShellExecuteExW(&info);
  return info.hInstApp;
}
