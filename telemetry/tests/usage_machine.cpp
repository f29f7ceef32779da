#include "usage_machine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "win32.h"

namespace usagetest {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command line, its output into a file; the lines and the exit status.
std::vector<std::string> Run(const std::string& command, const std::string& outputFile,
                             int* status) {
  const int raw = std::system((command + " >" + Quote(outputFile) + " 2>&1").c_str());
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::vector<std::string> lines;
  std::ifstream output(outputFile);
  for (std::string line; std::getline(output, line);)
    lines.push_back(line);
  return lines;
}

const char* const kInstalled[] = {"zhfhost",
                                  "UsageInsightPlugin.dll",
                                  "ReRavuvorUdurer.dll",
                                  "KovoBusinessIntelligenceCPPLib.dll",
                                  "KvSQLHelper.dll",
                                  "BrisvelSkarn.Toolkit.dll",
                                  "TelemetryLinkV2.dll",
                                  "LogCourier.exe"};

// The built-in table's entries of the files these tests need, so an install copies only those.
std::string WriteInstallTable(const std::string& folder) {
  std::ifstream builtIn(std::string(KOVO_SOURCE_DIR) + "/tools/kvmachine/install-table.json");
  nlohmann::json table = nlohmann::json::parse(builtIn);
  nlohmann::json entries = nlohmann::json::array();
  for (const nlohmann::json& entry : table["entries"])
    for (const char* file : kInstalled)
      if (entry["file"] == file)
        entries.push_back(entry);
  table["entries"] = entries;
  const std::string path = folder + "/install-table.json";
  std::ofstream(path) << table.dump(2);
  return path;
}

}  // namespace

nlohmann::json BaseDescription() {
  return {
      {"host",
       {{"modelName", "M1"},
        {"systemDeviceUUID", "6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6"},
        {"subBrand", 1},
        {"productLine", 1},
        {"biosYear", {{"type", 1}, {"year", 2023}}},
        {"region", "CN"},
        {"languages", {"en-US", "zh-CN"}},
        {"uwpInfo",
         {{"IsInstalled", true}, {"Version", "1.2.3"}, {"PPRead", true}, {"PPAgreed", false}}}}},
      {"usageConfig",
       {{"version", "cfg-7"},
        {"limitUpdateDay", 3},
        {"autoCheckDelayMins", 5},
        {"freq", "'79',81"},
        {"biApplicationKey", kTestApplicationKey}}}};
}

UsageMachine::UsageMachine(const nlohmann::json& description) {
  std::string pattern = (fs::temp_directory_path() / "usage-machine-XXXXXX").string();
  m_root = mkdtemp(pattern.data());
  const std::string work = m_root + "-work";
  fs::create_directories(work);
  std::ofstream(work + "/machine.json") << description.dump(2);
  const std::string kvmachine = std::string(KOVO_BUILD_DIR) + "/tools/kvmachine/kvmachine";
  int status = 0;
  std::vector<std::string> lines =
      Run(Quote(kvmachine) + " init " + Quote(m_root) + " --from " + Quote(work) + " --force",
          work + "/init.txt", &status);
  EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
  lines = Run(Quote(kvmachine) + " install " + Quote(m_root) + " --build " + Quote(KOVO_BUILD_DIR) +
                  " --table " + Quote(WriteInstallTable(work)),
              work + "/install.txt", &status);
  EXPECT_EQ(status, 0) << ::testing::PrintToString(lines);
}

UsageMachine::~UsageMachine() {
  std::error_code ignored;
  fs::remove_all(m_root, ignored);
  fs::remove_all(m_root + "-work", ignored);
}

std::string UsageMachine::HostPath(const std::string& windowsPath) const {
  std::string path = windowsPath;
  for (char& c : path)
    if (c == '\\')
      c = '/';
  if (path.size() >= 2 && path[1] == ':')
    path = "drive_" + std::string(1, static_cast<char>(std::tolower(path[0]))) + path.substr(2);
  return m_root + "/" + path;
}

// Started directly, not through a shell: a thousand requests are more than one shell line holds.
std::vector<std::string> UsageMachine::Host(const std::vector<std::string>& arguments) const {
  static std::atomic<int> runs{0};
  const std::string output = m_root + "-work/host-" + std::to_string(++runs) + ".txt";
  std::vector<std::string> all = {HostPath(std::string(kLite) + "\\zhfhost"), "--machine", m_root};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int raw = 0;
  waitpid(child, &raw, 0);
  std::vector<std::string> lines;
  std::ifstream file(output);
  for (std::string line; std::getline(file, line);)
    lines.push_back(line);
  std::string tail;
  for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
    tail += lines[i] + "\n";
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << tail;
  return lines;
}

std::vector<std::string> UsageMachine::HostBoth(const std::vector<std::string>& actions) const {
  std::vector<std::string> arguments = {"--load", std::string(kPlugin) + "@service", "--load",
                                        std::string(kPlugin) + "@user"};
  arguments.insert(arguments.end(), actions.begin(), actions.end());
  return Host(arguments);
}

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos)
      found.push_back(line);
  return found;
}

int Find(const std::vector<std::string>& lines, const std::string& text, int from) {
  for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(text) != std::string::npos)
      return i;
  return -1;
}

int64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>(
             ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) /
             10000000ULL) -
         11644473600LL;
}

uint32_t Dword(const wchar_t* path, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

}  // namespace usagetest
