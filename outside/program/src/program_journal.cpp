/*
 * Collects facts about the running process into one JSON object, appends such objects as lines to
 * a shared journal, and looks up a configured exit code. The three public functions are
 * independent: DescribeRun only builds the object, and AppendToJournal writes whatever line it is
 * given.
 */
#include "program_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "win32.h"

extern char** environ;

namespace kvprogram {
namespace {

std::wstring ModulePath() {
  std::wstring path(MAX_PATH * 4, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // Cuts the buffer to the returned length; a failed call returns 0 and so gives an empty path.
  path.resize(length);
  return path;
}

std::wstring FileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace

nlohmann::json DescribeRun() {
  const std::wstring path = ModulePath();
  nlohmann::json run;
  run["program"] = plat::ToUtf8(FileNameOf(path));
  run["path"] = plat::ToUtf8(path);
  run["commandLine"] = plat::ToUtf8(GetCommandLineW());
  run["arguments"] = nlohmann::json::array();
  int count = 0;
  if (LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count)) {
    // Starts at 1 because word 0 is the program itself.
    for (int i = 1; i < count; ++i)
      run["arguments"].push_back(plat::ToUtf8(words[i]));
    LocalFree(words);
  }
  wchar_t folder[MAX_PATH * 4];
  DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(std::size(folder)), folder);
  // When the buffer is too small the call returns the size it needs, so a length not below the
  // buffer's size means that folder was not filled.
  run["folder"] = length > 0 && length < std::size(folder) ? plat::ToUtf8(folder) : "";
  const char* session = std::getenv("KOVO_SESSION");
  run["session"] = session != nullptr ? std::atoi(session) : 1;
  const char* service = std::getenv("KOVO_SERVICE");
  run["service"] = service != nullptr ? service : "";
  run["pid"] = GetCurrentProcessId();
  nlohmann::json environment = nlohmann::json::object();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    // Splits at the first equals sign, so A=b=c gives A the value b=c; an entry without a name is
    // skipped.
    if (equals != std::string::npos && equals > 0)
      environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  run["environment"] = environment;
  return run;
}

bool AppendToJournal(const nlohmann::json& line) {
  std::string root;
  if (!plat::FindMachineRoot(&root))
    return false;
  const std::filesystem::path folder = std::filesystem::path(root) / "programs";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string text = line.dump() + "\n";
  // O_NOFOLLOW makes the open fail if the journal is a symbolic link.
  int fd = open((folder / "journal.jsonl").c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // The line goes out in one write, and a short write counts as failure. Closing the descriptor
  // also releases the lock.
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

unsigned ExitCodeFor(const std::wstring& fileName) {
  const nlohmann::json description = plat::MachineDescription();
  auto programs = description.find("programs");
  if (programs == description.end() || !programs->is_object())
    return 0;
  for (const auto& [name, entry] : programs->items()) {
    // A matching entry without a usable exitCode does not end the search, since another key may
    // differ only in letter case.
    if (!plat::EqualsNoCase(plat::FromUtf8(name), fileName) || !entry.is_object())
      continue;
    auto code = entry.find("exitCode");
    if (code != entry.end() && code->is_number_unsigned())
      return code->get<unsigned>();
  }
  return 0;
}

}  // namespace kvprogram
