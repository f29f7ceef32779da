/*
 * Runs programs with pipes as their standard streams, either to their end with the output
 * collected, or as a conversation held line by line. Both ways go through Spawn, which gives the
 * child copies of its pipe ends; the caller then closes its own copies of those ends, so that the
 * end of a stream can be seen. RunProgram moves input and output in one poll loop before it waits
 * for the exit, while StartedProgram leaves the pace to its caller until Stop.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace plat::testing {
namespace {

// Both ends close on exec: the child gets only the copies that its file actions make.
bool MakePipe(int ends[2]) {
  return pipe2(ends, O_CLOEXEC) == 0;
}

// The -1 left behind makes a second call harmless and has poll skip the entry.
void CloseIfOpen(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

// An inherited variable that is also set is dropped first, so its name does not appear twice: A=1
// with {A, 2} gives only A=2. A name both unset and set ends up set.
std::vector<std::string> Environment(const RunOptions& options) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const std::string& unset : options.unset)
      dropped = dropped || unset == name;
    for (const auto& [set, value] : options.environment)
      dropped = dropped || set == name;
    if (!dropped)
      entries.push_back(text);
  }
  for (const auto& [name, value] : options.environment)
    entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into the strings themselves, so `words` must outlive them unchanged. The
// closing null is the end mark that exec expects.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words)
    pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A program that ends before reading all its input must not end the test with it: the broken
// pipe is taken as the end of the input.
ssize_t WriteWithoutBrokenPipeSignal(int fd, const char* data, size_t size) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // Blocked for this thread only, SIGPIPE stays pending when the write fails with EPIPE. It is
  // then taken with a zero timeout, since restoring the mask with it still pending would deliver
  // it.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const ssize_t n = write(fd, data, size);
  if (n < 0 && errno == EPIPE) {
    const timespec now{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return n;
}

int ExitCode(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Spawns with the given ends as the child's 0, 1 and 2 (-1: the test's own); the child's pid or
// -1 with `why` filled.
pid_t Spawn(std::vector<std::string> words, std::vector<std::string> environment,
            const std::string& folder, int in, int out, int err, std::string* why) {
  if (words.empty()) {
    *why = "no program to run";
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0)
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  // The folder changes in the child alone, before the program starts, so a relative program path
  // with a slash is looked up from there.
  if (!folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv = Pointers(words);
  std::vector<char*> envp = Pointers(environment);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *why = "cannot start " + words[0] + ": " + std::strerror(result);
    return -1;
  }
  return pid;
}

}  // namespace

std::vector<std::string> ProgramRun::Lines() const {
  std::vector<std::string> lines;
  std::istringstream text(output);
  for (std::string line; std::getline(text, line);)
    lines.push_back(line);
  return lines;
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream text(line);
  for (std::string word; text >> word;)
    words.push_back(word);
  return words;
}

ProgramRun RunProgram(const std::vector<std::string>& words, const RunOptions& options) {
  ProgramRun run;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (!MakePipe(in) || !MakePipe(out) || (!options.errorsIntoOutput && !MakePipe(err))) {
    // The message is made before the closes below, which may change errno.
    run.errors = std::string("no pipe: ") + std::strerror(errno);
    for (int* ends : {in, out, err}) {
      CloseIfOpen(ends[0]);
      CloseIfOpen(ends[1]);
    }
    return run;
  }
  const pid_t pid = Spawn(words, Environment(options), options.workingFolder, in[0], out[1],
                          options.errorsIntoOutput ? out[1] : err[1], &run.errors);
  // While the test held a write end of the output, the reads below would never see its end.
  CloseIfOpen(in[0]);
  CloseIfOpen(out[1]);
  CloseIfOpen(err[1]);
  if (pid < 0) {
    CloseIfOpen(in[1]);
    CloseIfOpen(out[0]);
    CloseIfOpen(err[0]);
    return run;
  }
  // Input and output move together, so a program that answers as it reads never waits on a
  // full pipe.
  size_t written = 0;
  // With nothing to send, the close lets the program see the end of its input at once. Otherwise
  // the pipe must not block: a plain write of more than it can hold would stall the loop.
  if (options.input.empty())
    CloseIfOpen(in[1]);
  else
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  // Goes on until the streams are closed, not until the program exits: a process it left behind
  // with the output still open keeps this loop waiting.
  while (in[1] >= 0 || out[0] >= 0 || err[0] >= 0) {
    pollfd events[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (poll(events, 3, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    // Any event counts, not just POLLOUT: when the reader is gone poll reports an error, and the
    // failing write then closes the input.
    if (events[0].revents != 0) {
      const ssize_t n = WriteWithoutBrokenPipeSignal(in[1], options.input.data() + written,
                                                     options.input.size() - written);
      if (n > 0)
        written += static_cast<size_t>(n);
      if (n < 0 || written == options.input.size())
        CloseIfOpen(in[1]);
    }
    std::string* into[] = {&run.output, &run.errors};
    int* from[] = {&out[0], &err[0]};
    for (int i = 0; i < 2; ++i) {
      if (events[i + 1].revents == 0)
        continue;
      char buffer[4096];
      const ssize_t n = read(*from[i], buffer, sizeof buffer);
      if (n > 0)
        into[i]->append(buffer, static_cast<size_t>(n));
      else
        CloseIfOpen(*from[i]);
    }
  }
  CloseIfOpen(in[1]);
  CloseIfOpen(out[0]);
  CloseIfOpen(err[0]);
  int raw = 0;
  // Waits only after the streams are drained, as a program blocked on a full pipe could not exit.
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  run.status = ExitCode(raw);
  return run;
}

// A failed start does not throw: the reason is dropped, and started() tells the caller.
StartedProgram::StartedProgram(const std::vector<std::string>& words) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (!MakePipe(in) || !MakePipe(out)) {
    for (int* ends : {in, out}) {
      CloseIfOpen(ends[0]);
      CloseIfOpen(ends[1]);
    }
    return;
  }
  std::string why;
  RunOptions own;
  pid_ = Spawn(words, Environment(own), "", in[0], out[1], -1, &why);
  CloseIfOpen(in[0]);
  CloseIfOpen(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (pid_ < 0)
    Stop();
}

StartedProgram::~StartedProgram() {
  Stop();
}

std::string StartedProgram::ReadLine() {
  std::string line;
  char c = 0;
  while (output_ >= 0) {
    // One byte at a time, so nothing past the line end is taken and lost between calls. A last
    // line without an end comes back as it is.
    const ssize_t n = read(output_, &c, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    line.push_back(c);
    if (c == '\n')
      break;
  }
  return line;
}

int StartedProgram::Stop() {
  // Closing comes before the wait: a program reading its input sees the end, and one blocked on
  // writing gets a broken pipe. A later call finds no pid and returns the stored status.
  CloseIfOpen(input_);
  CloseIfOpen(output_);
  if (pid_ > 0) {
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = ExitCode(raw);
  }
  pid_ = -1;
  return status_;
}

}  // namespace plat::testing
