/*
 * Hands raw messages to OnMessage and checks the result, the reply bytes and whether the reply
 * pointers were touched at all. Message and Request build a 32-byte header with an encoded set
 * behind it, and Deliver makes the call, copies the reply and frees it. The first header byte
 * selects the path: 0xE1 is answered as a request, 0xE4 goes to the notification handler and gets
 * no reply.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "frame/zhf_message_header.h"
#include "test_plugin.h"

using namespace frametest;

namespace {

Bytes Message(uint8_t kind, const KovoValueSet& body) {
  // The header is zero except for the kind and the source session, 2; a test that needs another
  // source overwrites byte 1.
  Bytes message(32, 0);
  message[0] = kind;
  message[1] = 2;
  uint32_t size = body.GetSize();
  message.resize(32 + size);
  EXPECT_TRUE(body.Serialize(message.data() + 32, &size));
  return message;
}

Bytes Request(const wchar_t* command) {
  KovoValueSet body;
  if (command != nullptr)
    body.SetWString("Cmd", command);
  return Message(0xE1, body);
}

struct Reply {
  HRESULT result = 0;
  bool touched = false;
  Bytes bytes;
};

// The pointer starts at an address no reply can have, so an empty reply can be told from no reply.
// A replaced buffer belongs to the caller and is released with free, so the plug-in has to
// allocate it to match.
Reply Deliver(TestPlugin* plugin, const Bytes& message) {
  Reply reply;
  uint8_t* buffer = reinterpret_cast<uint8_t*>(&reply);  // a sentinel: must stay or be replaced
  uint8_t* const sentinel = buffer;
  uint64_t size = 12345;
  reply.result = plugin->OnMessage(plugin, message.data(), message.size(), &buffer, &size);
  reply.touched = buffer != sentinel;
  if (reply.touched) {
    reply.bytes.assign(buffer, buffer + size);
    std::free(buffer);
  } else {
    EXPECT_EQ(size, 12345u);
  }
  return reply;
}

}  // namespace

TEST(Dispatch, UnknownCommandsAnswerWithTheErrorEntry) {
  TestPlugin plugin(0);
  // Key "Error", type 10, size 0x1E = 30: the 15 characters of "Unknown Command".
  const Bytes unknownReply = FromHex(
      "05 45 72 72 6F 72 10 1E 00 00 00 55 00 6E 00 6B 00 6E 00 6F 00 77 00 6E 00 20 00 43 00 "
      "6F 00 6D 00 6D 00 61 00 6E 00 64 00");
  KovoValueSet intCommand;
  intCommand.SetInt("Cmd", 5);
  const struct {
    const char* name;
    Bytes message;
  } cases[] = {
      {"empty body", Bytes(32, 0xE1)},
      {"no Cmd", Request(nullptr)},
      {"Cmd held as an Int", Message(0xE1, intCommand)},
      {"wrong letter case", Request(L"getfeatures")},
      {"body that does not decode",
       [] {
         Bytes m = Request(L"GetFeatures");
         // The extra byte announces a key of nine bytes with none left. The whole body is then
         // refused, so the valid Cmd in front of it doesn't count either.
         m.push_back(0x09);
         return m;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes message = c.message;
    message[0] = 0xE1;
    const Reply reply = Deliver(&plugin, message);
    EXPECT_EQ(reply.result, ZHF_E_BAD_REQUEST);
    EXPECT_EQ(ToHex(reply.bytes), ToHex(unknownReply));
  }
}

TEST(Dispatch, KnownCommandsReturnTheHandlersResultAndResponse) {
  TestPlugin plugin(0);
  RecordingHost host;
  host.Attach(&plugin);
  Reply reply = Deliver(&plugin, Request(L"GetFeatures"));
  EXPECT_EQ(reply.result, 0x1234);
  EXPECT_EQ(ToHex(reply.bytes), "08 46 65 61 74 75 72 65 73 05 04 00 00 00 07 00 00 00");
  ASSERT_EQ(host.logLines.size(), 1u);
  EXPECT_EQ(host.logLines[0], std::make_pair(6u, std::wstring(L"ProcessRequest, Cmd:GetFeatures")));

  reply = Deliver(&plugin, Request(L"Nothing"));
  EXPECT_EQ(reply.result, 0);
  // An empty response is still a reply: the buffer is replaced although it holds no bytes.
  EXPECT_TRUE(reply.touched);
  EXPECT_TRUE(reply.bytes.empty());

  reply = Deliver(&plugin, Request(L"Throw"));
  // An exception from the handler must not leave OnMessage; it becomes E_FAIL and a log line at
  // level 2.
  EXPECT_EQ(reply.result, E_FAIL);
  EXPECT_EQ(host.logLines.back().first, 2u);
}

TEST(Dispatch, NotificationsAndOtherKinds) {
  TestPlugin plugin(1);
  KovoValueSet body;
  body.SetInt("n", 3);
  Bytes notification = Message(0xE4, body);
  notification[1] = 4;
  Reply reply = Deliver(&plugin, notification);
  EXPECT_EQ(reply.result, 0);  // although OnNotify failed
  EXPECT_FALSE(reply.touched);
  EXPECT_EQ(plugin.lastNotifySource, 4);
  EXPECT_EQ(plugin.lastNotification, body.ToString());

  // 0xE2 is neither of the two kinds handled above, so it is refused without a reply.
  reply = Deliver(&plugin, Message(0xE2, body));
  EXPECT_EQ(reply.result, ZHF_E_NOT_AVAILABLE);
  EXPECT_FALSE(reply.touched);
}

TEST(Dispatch, MalformedCallsAreRefused) {
  TestPlugin plugin(0);
  // One byte short of the header.
  const Bytes shortMessage(31, 0xE1);
  uint8_t* reply = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(plugin.OnMessage(&plugin, shortMessage.data(), shortMessage.size(), &reply, &size),
            E_INVALIDARG);
  EXPECT_EQ(plugin.OnMessage(&plugin, nullptr, 64, &reply, &size), E_INVALIDARG);
  const Bytes request = Request(L"GetFeatures");
  EXPECT_EQ(plugin.OnMessage(&plugin, request.data(), request.size(), nullptr, &size),
            E_INVALIDARG);
  EXPECT_EQ(plugin.OnMessage(&plugin, request.data(), request.size(), &reply, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(reply, nullptr);
}

TEST(Dispatch, SeveralThreadsAtOnce) {
  // All threads share this one plug-in and no host is attached, so the recorder's lists are not
  // written from several threads.
  TestPlugin plugin(0);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (Deliver(&plugin, Request(L"GetFeatures")).result == 0x1234)
          ++good;
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(good.load(), 8 * 200);
}
