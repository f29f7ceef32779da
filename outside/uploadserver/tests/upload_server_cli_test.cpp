// KovoUploadServer as people start it: a machine root, a store and a hosts table that it cannot
// keep its promises on are refused before it listens, with the place and the cause.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_machine.h"
#include "tls_authority.h"

namespace {

namespace fs = std::filesystem;

struct ServerRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs the server with its input closed at once, so a server that listens ends straight away.
ServerRun Serve(const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(UPLOAD_SERVER_PROGRAM)};
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    return {};
  const pid_t child = fork();
  if (child == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ServerRun run;
  run.out = ReadAll(out[0]);  // small texts: the error pipe cannot fill meanwhile
  run.err = ReadAll(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class UploadServerConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    uploadserver::InstallTestAuthority(machine.root());
    fs::create_directories(machine.Path("network"));
    fs::create_directories(store);
  }
  plat::testing::TempMachine machine{nlohmann::json::object()};
  const std::string store = machine.Path("store");
};

TEST_F(UploadServerConsole, PlacesItCannotServeOnAreRefusedBeforeItListens) {
  machine.WriteFile("not-a-folder", "");
  const std::string missingRoot = machine.Path("elsewhere");
  const std::string bareRoot = machine.Path("bare");
  fs::create_directories(bareRoot);
  plat::testing::TempMachine withoutNetwork{nlohmann::json::object()};
  uploadserver::InstallTestAuthority(withoutNetwork.root());
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--machine", missingRoot, "--store", store},
       missingRoot + ": no machine root there (no such folder)"},
      {{"--machine", bareRoot, "--store", store},
       bareRoot + ": no machine root there (the folder holds no machine.json)"},
      {{"--machine", withoutNetwork.root(), "--store", store, "--name", "a.test:8443"},
       withoutNetwork.root() + ": the machine has no network folder for its hosts table"},
      {{"--machine", machine.root(), "--store", machine.Path("gone")},
       machine.Path("gone") + ": the store folder does not exist"},
      {{"--machine", machine.root(), "--store", machine.Path("not-a-folder")},
       machine.Path("not-a-folder") + ": the store is not a folder"},
  };
  for (const Case& c : cases) {
    const ServerRun run = Serve(c.arguments);
    EXPECT_EQ(run.status, 1) << c.error;
    EXPECT_EQ(run.out, "") << "it listened: " << c.error;
    EXPECT_EQ(run.err.rfind("KovoUploadServer: " + c.error, 0), 0u) << run.err;
  }
  EXPECT_FALSE(fs::exists(withoutNetwork.Path("network"))) << "a refused run changes nothing";
}

TEST_F(UploadServerConsole, UsageErrorsExitTwoAndASoundRunTakesItsHostsLinesAway) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--machine", machine.root()},
           {"--machine", machine.root(), "--store", store, "--bogus", "1"},
           {"--machine", machine.root(), "--store", store, "--fault", "nonsense"},
           {"--machine", machine.root(), "--store"}}) {
    const ServerRun run = Serve(arguments);
    EXPECT_EQ(run.status, 2) << arguments.back();
    EXPECT_NE(run.err.find("usage: KovoUploadServer"), std::string::npos) << arguments.back();
  }

  machine.WriteFile("network/hosts", "127.0.0.1:1 kept.test\n");
  const ServerRun run =
      Serve({"--machine", machine.root(), "--store", store, "--name", "a.test:8443"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("listening 127.0.0.1:", 0), 0u) << run.out;
  EXPECT_EQ(machine.ReadFile("network/hosts"), "127.0.0.1:1 kept.test\n");
}

}  // namespace
