// The row sender: what leaves for the usage plug-in, and what each answer turns into.
#include <gtest/gtest.h>

#include "frame/zhf_message_header.h"
#include "test_plugin.h"

using frametest::Bytes;
using frametest::RecordingHost;
using frametest::TestPlugin;

namespace {

// Stores one encoded set that the host gives as the answer to each message, so a test puts the
// fields for the policy query and for the row into the same set. A failed ASSERT leaves only this
// helper, not the test that called it.
void SetReply(RecordingHost* host, const KovoValueSet& reply) {
  uint32_t size = reply.GetSize();
  host->reply.resize(size);
  ASSERT_TRUE(reply.Serialize(host->reply.data(), &size));
}

KovoValueSet Body(const Bytes& message) {
  KovoValueSet body;
  // Skips the header and decodes the rest; the message must be at least kZHFHeaderSize long, or
  // the subtraction wraps.
  EXPECT_TRUE(body.Deserialize(message.data() + kZHFHeaderSize,
                               static_cast<int32_t>(message.size() - kZHFHeaderSize)));
  return body;
}

const wchar_t* const kNames[] = {L"freq", L"generic1"};
// The quotes are part of the value and must arrive as they are.
const wchar_t* const kValues[] = {L"79", L"'It's'"};

}  // namespace

TEST(InsertDataSender, RowGoesToTheUsagePluginOfTheOwnSession) {
  TestPlugin plugin(1);
  RecordingHost host;
  host.Attach(&plugin);
  KovoValueSet reply;
  reply.SetBool("PPRead", true);
  reply.SetBool("CommandResult", true);
  SetReply(&host, reply);

  EXPECT_EQ(plugin.InsertData(L"UserBehavior", kNames, kValues, 2), ZHF_OK);
  // The policy query goes first, and the row follows only once its answer has PPRead set.
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(Body(host.messages[0]).GetWString("Cmd"), L"Query.UWPInfo");
  EXPECT_EQ(host.destinations[1], UsageStorePluginId);
  EXPECT_EQ(host.messages[1][2], 4) << "target session: the sender's own";

  const KovoValueSet row = Body(host.messages[1]);
  EXPECT_EQ(row.GetWString("Cmd"), L"InsertData");
  EXPECT_EQ(row.GetWString("TableName"), L"UserBehavior");
  EXPECT_EQ(row.GetInt("Count"), 2);
  // The rows of the two arrays become children keyed by their index, "0" and "1", each with a Name
  // and a Value.
  const KovoValueSet* columns = row.GetChild("Columns");
  ASSERT_NE(columns, nullptr);
  ASSERT_EQ(columns->Count(), 2u);
  EXPECT_EQ(columns->GetChild("0")->GetWString("Name"), L"freq");
  EXPECT_EQ(columns->GetChild("0")->GetWString("Value"), L"79");
  EXPECT_EQ(columns->GetChild("1")->GetWString("Name"), L"generic1");
  EXPECT_EQ(columns->GetChild("1")->GetWString("Value"), L"'It's'");
}

TEST(InsertDataSender, AnswersAndRefusals) {
  struct Case {
    const char* name;
    bool setPPRead;
    bool ppRead;
    bool setResult;
    bool commandResult;
    HRESULT sendResult;
    HRESULT expected;
    size_t messages;
  };
  // One message means that the sender stopped after the policy query, two that the row went out. A
  // missing PPRead counts like a false one, and a missing CommandResult like a refusal. In the
  // last case the host returns -5 for both messages: the query's failure doesn't stop the row,
  // since the reply still has PPRead set, and the row's own -5 is what the caller gets.
  const Case cases[] = {
      {"policy not read", true, false, true, true, 0, ZHF_E_PRIVACY_NOT_READ, 1},
      {"policy unknown to the host", false, false, true, true, 0, ZHF_E_PRIVACY_NOT_READ, 1},
      {"receiver refused the row", true, true, true, false, 0, E_FAIL, 2},
      {"reply without the outcome", true, true, false, false, 0, E_FAIL, 2},
      {"host failed: the row goes anyway", true, true, true, true, -5, -5, 2},
  };
  for (const Case& c : cases) {
    TestPlugin plugin(0);
    RecordingHost host;
    host.Attach(&plugin);
    host.result = c.sendResult;
    KovoValueSet reply;
    if (c.setPPRead)
      reply.SetBool("PPRead", c.ppRead);
    if (c.setResult)
      reply.SetBool("CommandResult", c.commandResult);
    reply.SetInt("Other", 1);
    SetReply(&host, reply);
    EXPECT_EQ(plugin.InsertData(L"UserBehavior", kNames, kValues, 2), c.expected) << c.name;
    EXPECT_EQ(host.messages.size(), c.messages) << c.name;
  }
}

TEST(InsertDataSender, NullArraysAreRefusedBeforeAnythingIsSent) {
  TestPlugin plugin(0);
  RecordingHost host;
  host.Attach(&plugin);
  KovoValueSet reply;
  // Lets the last call below get past the policy query.
  reply.SetBool("PPRead", true);
  SetReply(&host, reply);
  EXPECT_EQ(plugin.InsertData(L"UserBehavior", nullptr, kValues, 2), ZHF_E_BAD_REQUEST);
  EXPECT_EQ(plugin.InsertData(L"UserBehavior", kNames, nullptr, 2), ZHF_E_BAD_REQUEST);
  // The arrays themselves are present and only the second value is null. That is found after the
  // policy query, which explains the single message and the different log text, while a null array
  // is refused before any message.
  const wchar_t* const holey[] = {L"freq", nullptr};
  EXPECT_EQ(plugin.InsertData(L"UserBehavior", kNames, holey, 2), ZHF_E_BAD_REQUEST);
  EXPECT_EQ(host.messages.size(), 1u) << "only the policy query of the last call left";
  ASSERT_FALSE(host.logLines.empty());
  EXPECT_EQ(host.logLines[0].second, L"Insert data failed: some arrays are NULL.");
  EXPECT_EQ(host.logLines.back().second,
            L"Insert data failed: some arrays' count are not the same.");
}
