// The front end's polls of BoardDesk's state and the debug-mode value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "boarddesk_machine.h"
#include "plat/text.h"

using boarddesk_testing::BoardDeskMachine;

namespace {

// The tests send BoardDesk the polls of a front end and compare the replies with a registry or a
// board fact placed in the simulated machine beforehand. They cover the debug value with its
// limits on path and type, the state before start-up, and the feature word after it. Feature
// answers depend on Initialize having run, while the debug value is read without it. The log
// helper joins all files of the log folder and gives an empty text if the folder is missing.
std::string BoardDeskLog(const BoardDeskMachine& machine) {
  namespace fs = std::filesystem;
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(
           machine.HostPath(L"C:\\ProgramData\\KOVO\\BRISVEL SKARN Diagnosis\\BoardDesk"), error)) {
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

}  // namespace

// Only the maker's own keys are read, and only text and number values; everything else answers
// the empty text under the asked name, as a missing value does.
TEST(QueriesTest, DebugModeReadsOnlyTheMakersTextAndNumberValues) {
  BoardDeskMachine machine([](nlohmann::json& description) {
    // One value of each kind under the same key: a text, a number and a binary block. The number 5
    // is expected back as the text "5", the block as empty text.
    description["registry"]["HKLM\\SOFTWARE\\KOVO\\Debug"] = {
        {"Level", "2"}, {"Mode", {{"dword", 5}}}, {"Blob", {{"binary", "41004200"}}}};
  });
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  // The last three paths are refused for their form: a step upwards, a doubled backslash and a
  // trailing one. "Level" does exist under Debug, so the doubled backslash would give "2" if the
  // path were tidied up first.
  const struct {
    const wchar_t* path;
    const wchar_t* key;
    const wchar_t* value;
  } kCases[] = {
      {L"SOFTWARE\\KOVO\\Debug", L"Level", L"2"},
      {L"SOFTWARE\\KOVO\\Debug", L"Mode", L"5"},
      {L"SOFTWARE\\KOVO\\Debug", L"Blob", L""},
      {L"SOFTWARE\\KOVO\\Debug", L"Missing", L""},
      {L"SOFTWARE\\KOVO\\NoSuchKey", L"Level", L""},
      {L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName", L""},
      {L"SOFTWARE\\KOVO\\..\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName", L""},
      {L"SOFTWARE\\KOVO\\\\Debug", L"Level", L""},
      {L"SOFTWARE\\KOVO\\", L"Level", L""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(plat::ToUtf8(std::wstring(c.path) + L" " + c.key));
    // The path and the value name travel in a child set, so the request is built by hand here
    // instead of being given as a line of command text.
    KovoValueSet request;
    request.SetWString("Cmd", L"CheckDebugMode");
    KovoValueSet* debug = request.CreateChild("DebugMode");
    debug->SetWString("DebugPath", c.path);
    debug->SetWString("DebugKey", c.key);
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(service, request, &reply), 0);
    // The reply holds one entry, named after the requested value and not after a fixed key.
    EXPECT_EQ(reply.Count(), 1u);
    ASSERT_TRUE(reply.Contains(plat::ToUtf8(c.key)));
    EXPECT_EQ(reply.GetWString(plat::ToUtf8(c.key)), c.value);
  }
  // A key that does not exist is no error worth a line.
  EXPECT_EQ(BoardDeskLog(machine).find("RegOpenKeyEx error"), std::string::npos);
}

TEST(QueriesTest, WithoutStartUpTheStateReadsAsNothingHappened) {
  BoardDeskMachine machine;
  zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
  ASSERT_NE(service, nullptr);
  KovoValueSet reply;
  EXPECT_EQ(machine.Send(service, L"Cmd=s:CheckSystemResume", &reply), 0);
  ASSERT_TRUE(reply.Contains("check_SystemResume"));
  EXPECT_FALSE(reply.GetBool("check_SystemResume"));
  EXPECT_EQ(machine.Send(service, L"Cmd=s:CheckVXServiceRestart", &reply), 0);
  EXPECT_FALSE(reply.GetBool("check_VxServiceRestart"));
  EXPECT_EQ(machine.Send(service, L"Cmd=s:GetFeatures", &reply), 0);
  // The same poll can answer 1 once Initialize has run, as the next test shows.
  EXPECT_EQ(reply.GetInt("features"), 0);
  EXPECT_EQ(machine.Send(service, L"Cmd=s:GetType40Info Type40.Info=s:features", &reply), 0);
  EXPECT_EQ(reply.GetInt("features"), 0);
  // Without Type40.Info no fact is named, so the reply stays empty instead of carrying a default.
  EXPECT_EQ(machine.Send(service, L"Cmd=s:GetType40Info", &reply), 0);
  EXPECT_TRUE(reply.Empty());
}

// "GetFeatures" answers bit 0 of the feature word, "GetType40Info" the whole word.
TEST(QueriesTest, FeaturesAnswerBitZeroAndTheType40InfoTheWholeWord) {
  // The word 3 has bits 0 and 1 set and gives 1; the word 2 has bit 1 alone and gives 0, though it
  // is not zero itself.
  const struct {
    uint8_t word;
    int features;
  } kCases[] = {{3, 1}, {2, 0}};
  for (const auto& c : kCases) {
    // The cast makes the trace print a number; a uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.word));
    BoardDeskMachine machine([&](nlohmann::json& description) {
      boarddesk_testing::SetBoardFact(description, "FEATURES", c.word);
    });
    zhfhost::LoadedPlugin* service = machine.Load(ZHFSession::Service);
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(machine.host().Interface(service)->Initialize(), 0);
    KovoValueSet reply;
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetFeatures", &reply), 0);
    EXPECT_EQ(reply.GetInt("features"), c.features);
    EXPECT_EQ(machine.Send(service, L"Cmd=s:GetType40Info Type40.Info=s:features", &reply), 0);
    EXPECT_EQ(reply.GetInt("features"), c.word);
  }
}
