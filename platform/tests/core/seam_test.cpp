// The system's code reaches the OS through the layer alone (win32.h is its one include), so that
// the same code builds against the real API unchanged: a POSIX header in a system folder is a
// second seam that only this host has. The folders' tests/ and fuzz/ are not the system's code:
// they check the host's real state (file modes and owners, sockets, child processes) on purpose
// and may keep their POSIX headers.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemFolders[] = {"frame",  "log",       "KvComponent", "board",
                                          "fan",    "runner",    "landing",     "boarddesk",
                                          "probes", "inventory", "telemetry",   "upload"};

// The POSIX header that a source line includes; "" when it includes none.
std::string PosixHeaderIncluded(const std::string& line) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  static const std::set<std::string> kHeaders = {
      "unistd.h", "fcntl.h", "dirent.h",  "dlfcn.h", "pthread.h", "iconv.h", "poll.h",
      "signal.h", "spawn.h", "termios.h", "pwd.h",   "grp.h",     "netdb.h", "langinfo.h"};
  static const char* const kFolders[] = {"sys/", "netinet/", "arpa/"};
  std::smatch match;
  if (!std::regex_search(line, match, kInclude))
    return "";
  const std::string header = match[1];
  if (kHeaders.count(header) != 0)
    return header;
  for (const char* folder : kFolders)
    if (header.rfind(folder, 0) == 0)
      return header;
  return "";
}

// Whether a file, named relative to the source tree with "/" between its parts, is a C or C++
// source of the system's code.
bool IsSystemSource(const std::string& relative) {
  static const std::set<std::string> kSourceExtensions = {
      ".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl", ".inc", ".ipp"};
  const fs::path path(relative);
  if (kSourceExtensions.count(path.extension().string()) == 0)
    return false;
  auto part = path.begin();
  if (part == path.end())
    return false;
  bool inSystemFolder = false;
  for (const char* folder : kSystemFolders)
    inSystemFolder = inSystemFolder || *part == folder;
  if (!inSystemFolder)
    return false;
  for (; part != path.end(); ++part)
    if (*part == "tests" || *part == "fuzz")
      return false;
  return true;
}

TEST(LayerSeam, PosixHeadersAreToldFromEveryOtherInclude) {
  const struct {
    const char* line;
    const char* header;
  } kCases[] = {
      {"#include <unistd.h>", "unistd.h"},
      {"  #  include <pthread.h>  // threads", "pthread.h"},
      {"#include \"fcntl.h\"", "fcntl.h"},
      {"#include<dlfcn.h>", "dlfcn.h"},
      {"#include <langinfo.h>", "langinfo.h"},
      {"#include <sys/stat.h>", "sys/stat.h"},
      {"#include <sys/socket.h>", "sys/socket.h"},
      {"#include <netinet/in.h>", "netinet/in.h"},
      {"#include <arpa/inet.h>", "arpa/inet.h"},
      {"#include \"win32.h\"", ""},
      {"#include \"win32/process.h\"", ""},
      {"#include \"plat/text.h\"", ""},
      {"#include <signal_names.h>", ""},
      {"#include \"system/board_facts.h\"", ""},
      {"#include <string>", ""},
      {"#include <csignal>", ""},
      {"// #include <unistd.h> is what the layer hides", ""},
      {"const char* kName = \"#include <unistd.h>\";", ""},
  };
  for (const auto& test : kCases)
    EXPECT_EQ(PosixHeaderIncluded(test.line), test.header) << test.line;
}

TEST(LayerSeam, TheSystemsCodeIsItsFoldersWithoutTheirTestsAndFuzzTargets) {
  const struct {
    const char* path;
    bool system;
  } kCases[] = {
      {"frame/src/signer_checked_file.cpp", true},
      {"frame/include/frame/signer_checked_file.h", true},
      {"KvComponent/src/xml/xml_writer.cpp", true},
      {"probes/usb/src/probe.cpp", true},
      {"upload/src/checksums.c", true},
      {"telemetry/src/upload/packaging.inl", true},
      {"upload/tests/upload_job_test.cpp", false},
      {"probes/usb/tests/probe_test.cpp", false},
      {"inventory/fuzz/device_page_fuzz.cpp", false},
      {"telemetry/README.md", false},
      {"telemetry/CMakeLists.txt", false},
      {"platform/src/files/files.cpp", false},
      {"outside/host/host.cpp", false},
      {"tools/kvmachine/main.cpp", false},
      {"frameworks/src/a.cpp", false},
  };
  for (const auto& test : kCases)
    EXPECT_EQ(IsSystemSource(test.path), test.system) << test.path;
}

TEST(LayerSeam, NoSourceOfTheSystemIncludesAPosixHeader) {
  const fs::path root(KOVO_SOURCE_DIR);
  std::vector<std::string> found;
  for (const char* folder : kSystemFolders) {
    ASSERT_TRUE(fs::is_directory(root / folder)) << (root / folder);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      if (!entry.is_regular_file() || !IsSystemSource(relative))
        continue;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const std::string header = PosixHeaderIncluded(line);
        if (!header.empty())
          found.push_back(relative + ":" + std::to_string(number) + ": " + header);
      }
    }
  }
  EXPECT_EQ(found, std::vector<std::string>{})
      << "reach the OS through the layer (platform/include/win32.h) instead";
}

}  // namespace
