/*
 * Exercises a JSON state file and its line-append helper inside a temporary machine folder. Each
 * test makes its TempMachine first, then drives StateFile or AppendLine and checks both what a
 * reader gets back and the bytes on disk. Update hands the current state to a callback, whose bool
 * result decides whether anything is written. The cases cover caching between reads, a write from
 * another process, a callback that throws, removed files and damaged ones.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "statefile/state_file.h"
#include "temp_machine.h"

namespace {

using nlohmann::json;

// Turns a null state, as a first Update passes in, into an object before setting the key. It
// returns true so that a lambda can hand the result straight to Update as "changed".
bool Set(json& state, const char* name, int value) {
  if (!state.is_object())
    state = json::object();
  state[name] = value;
  return true;
}

TEST(StateFile, AChangeIsWrittenOnceAndSeenByTheNextReaderOfAnyProcess) {
  plat::testing::TempMachine machine;
  const statefile::StateFile file("standin", "test stand-in");
  EXPECT_EQ(file.Read(), nullptr);
  file.Update([](json& state) { return Set(state, "a", 1); });
  EXPECT_EQ(json::parse(machine.ReadFile("standin/state.json")), (json{{"a", 1}}));
  // Later checks against `first` compare the pointers, not the contents, so an equal state parsed
  // a second time would fail them.
  std::shared_ptr<const json> first = file.Read();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, (json{{"a", 1}}));
  // Unchanged, the file is not parsed again.
  EXPECT_EQ(file.Read(), first);

  // A change that reports nothing changed writes nothing.
  file.Update([](json&) { return false; });
  EXPECT_EQ(file.Read(), first);

  // Another process's write of the same size within the same instant is seen all the same.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child builds its own StateFile, so the parent's object can learn of the change through
    // the file alone.
    statefile::StateFile("standin", "test stand-in").Update([](json& state) {
      return Set(state, "a", 2);
    });
    // Leaves without running the destructors and exit handlers copied from the parent, and without
    // going on through the remaining tests.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(*file.Read(), (json{{"a", 2}}));
}

TEST(StateFile, NeitherAReaderNorTheFileSeesAChangeHalfMade) {
  plat::testing::TempMachine machine;
  const statefile::StateFile file("standin", "test stand-in");
  file.Update([](json& state) { return Set(state, "a", 1); });
  std::shared_ptr<const json> held = file.Read();
  file.Update([](json& state) { return Set(state, "a", 2); });
  EXPECT_EQ(*held, (json{{"a", 1}})) << "a state read stays as it was read";

  // The state is already changed to 3 when the callback throws, so the reads below prove that this
  // half-made change is dropped: "a" is still 2, and the next Update builds on that.
  EXPECT_THROW(file.Update([](json& state) -> bool {
    Set(state, "a", 3);
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  EXPECT_EQ(*file.Read(), (json{{"a", 2}}));
  file.Update([](json& state) { return Set(state, "b", 4); });
  EXPECT_EQ(json::parse(machine.ReadFile("standin/state.json")), (json{{"a", 2}, {"b", 4}}));
}

TEST(StateFile, LinesAreAppendedWholeAndARemovedFileIsMadeAgain) {
  plat::testing::TempMachine machine;
  const std::string folder = statefile::StateFile("standin", "test stand-in").Folder();
  statefile::AppendLine(folder, "journal.jsonl", "one\n");
  statefile::AppendLine(folder, "journal.jsonl", "two\n");
  EXPECT_EQ(machine.ReadFile("standin/journal.jsonl"), "one\ntwo\n");
  std::filesystem::remove(machine.Path("standin/journal.jsonl"));
  statefile::AppendLine(folder, "journal.jsonl", "three\n");
  EXPECT_EQ(machine.ReadFile("standin/journal.jsonl"), "three\n");
}

TEST(StateFile, ADamagedFileIsKeptAsideAndNeverWrittenOver) {
  plat::testing::TempMachine machine;
  const statefile::StateFile file("standin", "test stand-in");
  const std::string damaged = R"({"a": 1,, "b": 2})";
  machine.WriteFile("standin/state.json", damaged);
  EXPECT_EQ(file.Read(), nullptr);
  EXPECT_EQ(machine.ReadFile("standin/state.json"), damaged) << "a reader changes nothing";

  // Starts as a non-null value, so the null check below also fails if the callback is not run.
  json seen = "untouched";
  file.Update([&](json& state) {
    seen = state;
    return Set(state, "b", 3);
  });
  EXPECT_TRUE(seen.is_null()) << "the change starts from nothing, not from the damaged file";
  EXPECT_EQ(machine.ReadFile("standin/state.json.damaged"), damaged);
  EXPECT_EQ(*file.Read(), (json{{"b", 3}}));

  // A second damaged file does not take the place of the first one kept.
  machine.WriteFile("standin/state.json", "[1, 2");
  file.Update([](json& state) { return Set(state, "c", 4); });
  EXPECT_EQ(machine.ReadFile("standin/state.json.damaged"), damaged);
  EXPECT_EQ(machine.ReadFile("standin/state.json.damaged-2"), "[1, 2");
  // Said on the debugger output, with where the damaged file went.
  EXPECT_NE(machine.ReadFile("debug.log").find("state.json.damaged-2"), std::string::npos);
}

}  // namespace
