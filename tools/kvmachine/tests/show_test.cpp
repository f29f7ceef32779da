#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_kvmachine.h"
#include "scratch_folder.h"

namespace kvmachine {
namespace {

using ::testing::HasSubstr;
using testing::RunKvmachine;
using testing::ScratchFolder;

// A registry that cannot be read is named with its file and cause, and show fails: an empty
// registry would read as a machine without those keys.
TEST(KvmachineShowTest, AnUnreadableRegistryIsNamedAndFailsTheShow) {
  struct Case {
    const char* name;
    const char* file;  // below the root; a folder when `bytes` is null
    const char* bytes;
    const char* named;  // the file below the root and the cause, as show says them
  };
  const Case cases[] = {
      {"damaged hive file", "registry/HKLM.json", "{\"keys\": {\n  \"SOFTWARE\": [\n",
       "registry/HKLM.json: line 3: not valid JSON"},
      {"damaged log line", "registry/HKCU.changes.jsonl",
       "{\"follows\":{\"bytes\":0,\"fnv1a\":\"cbf29ce484222325\"},\"log\":1}\nnot a change\n",
       "registry/HKCU.changes.jsonl: line 2: not a list of changes"},
      {"hive file that is a folder", "registry/HKCU.json", nullptr,
       "registry/HKCU.json: is no file"},
      {"registry folder that is a file", "registry", "", "registry/.HKLM.lock: cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    const std::string root = scratch.Path("root");
    ASSERT_EQ(RunKvmachine({"init", root}).status, 0);
    std::filesystem::remove_all(root + "/registry");
    if (c.bytes == nullptr)
      std::filesystem::create_directories(root + "/" + c.file);
    else
      scratch.Write(std::string("root/") + c.file, c.bytes);
    testing::ProgramRun show = RunKvmachine({"show", root});
    EXPECT_EQ(show.status, 1) << show.output;
    EXPECT_THAT(show.output, HasSubstr("kvmachine: " + root + "/" + c.named)) << show.output;
    EXPECT_THAT(show.output, ::testing::Not(HasSubstr("registry:\n")));
  }
}

}  // namespace
}  // namespace kvmachine
