// A machine root for the usage plug-in's end-to-end tests: laid out by kvmachine from a small
// description, with the host program, the plug-in and its helpers installed and signed, and the
// host program run on it as a person would run it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plat::testing {
class InstalledMachine;
}

namespace usagetest {

// Windows paths of the installed files.
inline constexpr const char* kLite = "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service";
inline constexpr const char* kPlugin =
    "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite "
    "Service\\UsageInsightPlugin\\UsageInsightPlugin.dll";

// A made-up behaviour-event application key of the test machines (46 Base64 characters).
inline constexpr const char* kTestApplicationKey = "VGVzdE1hY2hpbmVLZXktbm90LWEtcmVhbC1rZXktMDAx==";

// A description with the host answers and user locale of a test machine; tests change members.
nlohmann::json BaseDescription();

class UsageMachine {
 public:
  explicit UsageMachine(const nlohmann::json& description = BaseDescription());
  ~UsageMachine();
  UsageMachine(const UsageMachine&) = delete;
  UsageMachine& operator=(const UsageMachine&) = delete;

  const std::string& root() const { return m_root; }
  // The host path of a Windows path of this machine.
  std::string HostPath(const std::string& windowsPath) const;

  // Runs zhfhost with the arguments after "--machine ROOT"; its output lines.
  std::vector<std::string> Host(const std::vector<std::string>& arguments) const;
  // zhfhost loading both instances of the plug-in, then the given actions.
  std::vector<std::string> HostBoth(const std::vector<std::string>& actions) const;

 private:
  std::unique_ptr<plat::testing::InstalledMachine> m_machine;
  std::string m_root;
};

// Lines that contain `text`, in order.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& text);
// Index of the first line at or after `from` that contains `text`; -1 when none.
int Find(const std::vector<std::string>& lines, const std::string& text, int from = 0);

// The first column of every row that `sql` answers on the database file at `path`, opened read
// only; a NULL reads as "", and a file or query that fails answers no rows.
std::vector<std::string> FirstColumn(const std::string& path, const std::string& sql);

// The machine clock of the process's KOVO_MACHINE, in seconds since 1970.
int64_t Now();
// A DWORD of HKLM of that machine; 0 when it is missing.
uint32_t Dword(const wchar_t* path, const wchar_t* name);

}  // namespace usagetest
