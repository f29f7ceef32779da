// The polling thread never outlives what it uses: destroying the client, unloading a module that
// carries one, and a program that returns from main with the thread running all end it.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Sensor.h"
#include "sensor_test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct ProgramRun {
  bool exited = false;  // false: still running at the deadline, then killed
  int status = -1;
  std::string output;
};

// Runs `program` and reads its output until it closes it, which it does by ending.
ProgramRun RunProgram(const std::string& program, std::chrono::milliseconds deadline) {
  ProgramRun run;
  int fds[2];
  if (pipe(fds) != 0)
    return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return run;
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd ready{fds[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    char chunk[256];
    ssize_t got = read(fds[0], chunk, sizeof(chunk));
    if (got <= 0) {
      run.exited = true;
      break;
    }
    run.output.append(chunk, static_cast<size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (run.exited && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  else
    run.exited = false;
  return run;
}

class SensorLifetimeTest : public ::testing::Test {
 protected:
  SensorLifetimeTest() : machine_(sensor_test::Board()) {
    // A thread of an earlier test that was waited for may still be leaving the kernel's list.
    sensor_test::ThreadCountFallsTo(1, std::chrono::seconds(10));
  }
  plat::testing::TempMachine machine_;
};

TEST_F(SensorLifetimeTest, DestroyingTheClientEndsItsPollingThread) {
  sensor_test::CopyModule(machine_, ZZHMLIB_PATH, "drive_c/Host/zzHMLib.dll");
  const int before = sensor_test::ThreadCount();
  {
    mirel::HardwareMonitor monitor(L"C:\\Host\\");
    mirel::TempSensorImpNew temperatures(monitor);
    ASSERT_EQ(temperatures.Count(), 2);
    EXPECT_EQ(sensor_test::ThreadCount(), before + 1);
    temperatures.Refresh();  // the thread is reading while the client goes away
  }
  EXPECT_TRUE(sensor_test::ThreadCountFallsTo(before));
}

TEST_F(SensorLifetimeTest, UnloadingAModuleThatRunsThePollingThreadEndsIt) {
  sensor_test::CopyModule(machine_, ZZHMLIB_PATH, "drive_c/Monitor/zzHMLib.dll");
  sensor_test::SetLibraryPathValue(L"C:\\Monitor\\zzHMLib.dll");
  const int before = sensor_test::ThreadCount();

  HMODULE module = LoadLibraryW(plat::ToWindowsPath(SENSOR_CLIENT_MODULE_PATH).c_str());
  ASSERT_NE(module, nullptr);
  auto start = ProcAs<int (*)()>(GetProcAddress(module, "StartSensorPolling"));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start(), 2);
  EXPECT_EQ(sensor_test::ThreadCount(), before + 1);

  ASSERT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(L"SensorClientProbe.dll"), nullptr);
  EXPECT_TRUE(sensor_test::ThreadCountFallsTo(before));
}

TEST_F(SensorLifetimeTest, AProgramReturningFromMainWithThePollingThreadRunningExitsPromptly) {
  // Installed as on a machine: the program and the library in one folder.
  const std::string folder = "drive_c/Program Files/KOVO/BRISVEL SKARN Lite Service/BoardDesk/";
  sensor_test::CopyModule(machine_, ZZHMLIB_PATH, folder + "zzHMLib.dll");
  sensor_test::CopyModule(machine_, SENSOR_EXIT_PROBE_PATH, folder + "SensorExitProbe.exe");

  ProgramRun run = RunProgram(machine_.Path(folder + "SensorExitProbe.exe"), 60s);
  ASSERT_TRUE(run.exited) << "still running at the deadline; output so far:\n" << run.output;
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "temperatures=2 fans=3\n"
            "temperature CPU 41\n"
            "temperature System 33\n"
            "fan CPU_FAN 1180\n"
            "fan W_PUMP+ 900\n"
            "fan SYS_FAN1 1000\n");
}

}  // namespace
