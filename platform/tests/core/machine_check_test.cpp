/*
 * Checks the validation of a machine description at two levels. CheckMachineDescription takes the
 * JSON text and a name for it, and answers an empty string when all is well or a message that
 * gives the name, the place and the reason. The death tests then put a damaged description, or a
 * root that is not there, behind KOVO_MACHINE and check that the functions reading the machine end
 * the program with code 1 and say why.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plat/machine_check.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A file that cannot be opened gives an empty string. The check refuses that as invalid JSON, so a
// missing file fails the test and does not slip through.
std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(KOVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MachineCheck, TheShippedDescriptionAndTheDocumentedFormsPass) {
  EXPECT_THAT(plat::CheckMachineDescription(ReadSourceFile("machines/demo/machine.json"), "demo"),
              IsEmpty());
  // In these raw strings the backslashes reach the JSON parser as written, so "C:\\a.txt" there
  // means a path with one backslash.
  const char* documented[] = {
      "{}",
      // A test's own members have one place, where anything passes.
      R"({"test": {"extraSection": 1, "cpu": {"somethingNew": [1]}}})",
      R"({"wmi": {"ROOT\\CIMV2": {"$types": {"Kovo_Extra": {"Level": "uint8", "Ids": "uint32[]"}},
           "Kovo_Extra": [{"Level": 3, "Serial": "18446744073709551615", "Gone": null}]}}})",
      R"({"registry": {"HKLM\\SOFTWARE\\KOVO": {"Name": "text", "Count": {"dword": 5},
           "List": {"multi_sz": ["a"]}, "Blob": {"binary": "0aff"}}, "HKLM\\SOFTWARE\\E": {}}})",
      R"({"files": {"C:\\a.txt": "t", "C:\\b.ini": {"text": "[A]", "encoding": "utf-16le"},
           "C:\\c.xml": {"from": "files/c.xml"}}})",
      R"({"hardware": {"msr": {"0x1AD": "0x3737373737373838", "0x150": 0},
           "mailbox": {"busyReads": "never"}, "cmos": "00 01"}})",
      R"({"bios": {"groups": [{"group": 3, "items": [{"id": 50724883,
           "minimum": {"mantissa": -5, "power": -1}, "increment": 1}]}]}})",
  };
  for (const char* text : documented)
    EXPECT_THAT(plat::CheckMachineDescription(text, "m.json"), IsEmpty()) << text;
}

TEST(MachineCheck, ADamagedDescriptionNamesTheFileThePlaceAndTheReason) {
  struct Case {
    const char* name;
    std::string text;
    // Each fragment must occur somewhere in the message; their order is not checked.
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"truncated", "{\n  \"host\": {\n    \"userName\": \"A\"", {"line 3", "not valid JSON"}},
      {"empty", "", {"line 1", "not valid JSON"}},
      {"not UTF-8", "{\"host\": {\"userName\": \"\xFF\"}}", {"not valid JSON", "encoding"}},
      {"array", "[]", {"the description", "must be an object"}},
      {"wrong type",
       R"({"cpu": {"cores": "eight"}})",
       {"member /cpu/cores (\"eight\")", "must be a whole number"}},
      {"out of range",
       R"({"cpu": {"logicalProcessors": 65}})",
       {"member /cpu/logicalProcessors (65)", "must be at most 64"}},
      {"section kind", R"({"fans": {}})", {"member /fans", "must be an array"}},
      {"usb id", R"({"usb": [{"vid": "46D"}]})", {"member /usb/0/vid", "expected form"}},
      {"registry value",
       R"({"registry": {"HKLM\\A": {"V": {"dword": -1}}}})",
       {"member /registry/HKLM\\A/V", "none of the forms"}},
      {"enum",
       R"({"disks": [{"mediaType": "Tape"}]})",
       {"member /disks/0/mediaType", "\"SSD\", \"HDD\" or \"Unspecified\""}},
      // A member that no reader reads is refused, with the members its section has.
      {"unknown member",
       R"({"cpu": {"cores": 8, "cors": 4}})",
       {"member /cpu/cors (4): is not a member that /cpu has", "vendor, brand, signature, cores"}},
      {"unknown section",
       R"({"fan": []})",
       {"member /fan: is not a member that the description has", "fans", "\"test\""}},
      {"unknown member of an item",
       R"({"usb": [{"vid": "046D", "interfaces": [{"class": 3, "subclass": 1}]}]})",
       {"member /usb/0/interfaces/0/subclass", "that /usb/0/interfaces/0 has", "class, protocol"}},
      {"unknown member of a test-only member's neighbour",
       R"({"test": {"any": 1}, "host": {"username": "A"}})",
       {"member /host/username", "userName"}},
  };
  for (const Case& c : cases) {
    std::string problem = plat::CheckMachineDescription(c.text, "/r/machine.json");
    EXPECT_THAT(problem, HasSubstr("/r/machine.json: ")) << c.name;
    for (const std::string& part : c.said)
      EXPECT_THAT(problem, HasSubstr(part)) << c.name;
  }
}

using MachineCheckDeathTest = ::testing::Test;

// EXPECT_EXIT runs its statement in a child process and matches what that writes to stderr, so the
// exit does not end this test and several can follow one another.
TEST_F(MachineCheckDeathTest, AProgramStopsOnADamagedOrMissingMachine) {
  plat::testing::TempMachine machine;
  machine.WriteFile("machine.json", R"({"cpu": {"cores": -1}})");
  EXPECT_EXIT(plat::MachineDescription(), ::testing::ExitedWithCode(1),
              AllOf(HasSubstr(machine.root() + "/machine.json"), HasSubstr("/cpu/cores"),
                    HasSubstr("at least 1")));
  // Asking for the root alone also stops on a damaged description, although the folder itself
  // exists.
  EXPECT_EXIT(plat::MachineRoot(), ::testing::ExitedWithCode(1), HasSubstr("/cpu/cores"));

  // Nothing creates this folder, so the failure is about the root and not about a description in
  // it.
  const std::string missing = machine.root() + "/no-such-root";
  setenv("KOVO_MACHINE", missing.c_str(), 1);
  EXPECT_EXIT(plat::MachineRoot(), ::testing::ExitedWithCode(1),
              AllOf(HasSubstr(missing), HasSubstr("no such folder")));
  EXPECT_EXIT(plat::MachineDescription(), ::testing::ExitedWithCode(1), HasSubstr(missing));
  // The variable belongs to the whole process, so it is pointed back at the temporary machine,
  // which is still in scope.
  setenv("KOVO_MACHINE", machine.root().c_str(), 1);
}

}  // namespace
