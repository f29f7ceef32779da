/*
 * Exercises a TestPlugin from the outside: its identity calls, its reference count, what it sends
 * to the host and what it logs. Most send tests attach a RecordingHost first; the plug-in's calls
 * then land in its messages, destinations and logLines, while the reply and result set on it
 * beforehand decide what comes back. A recorded message is 32 header bytes followed by an encoded
 * set, and the tests compare the two parts as hex or decode the second. Without an attached host
 * the sends are expected to be refused.
 */
#include <gtest/gtest.h>

#include "test_plugin.h"

using namespace frametest;

namespace {

// Expected in header bytes 16 to 31, behind the four leading bytes and the twelve zeros, when a
// request goes to ServiceRelayId.
const char* const kRelayBytes = "9c aa 96 ea ad 93 b9 4b a5 39 41 d6 2f 18 ed b7";
const char* const kZeros12 = "00 00 00 00 00 00 00 00 00 00 00 00";

// Reads 32 bytes unconditionally, so a test first asserts that a message was recorded.
std::string HeaderHex(const Bytes& message) {
  return ToHex(message.data(), 32);
}
std::string BodyHex(const Bytes& message) {
  return ToHex(message.data() + 32, message.size() - 32);
}

}  // namespace

TEST(PluginIdentity, TextProtocolOfGetNameAndDescription) {
  TestPlugin plugin(0);
  uint64_t size = 0;
  // A null buffer with size 0 asks for the length: ten letters and the NUL make 11. The call
  // stores that in size, so the same call repeated now claims room in a null buffer and is an
  // argument error.
  EXPECT_EQ(plugin.GetName(nullptr, &size), ZHF_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(plugin.GetName(nullptr, &size), E_INVALIDARG);
  wchar_t name[11];
  size = 11;
  EXPECT_EQ(plugin.GetName(name, &size), S_OK);
  EXPECT_STREQ(name, L"TestPlugin");
  size = 5;
  wchar_t small[5] = {L'x', L'x', L'x', L'x', L'x'};
  // A short buffer gets the needed size back and its first character stays as it was, so a caller
  // never sees a cut text.
  EXPECT_EQ(plugin.GetDescription(small, &size), ZHF_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 23u);
  EXPECT_EQ(small[0], L'x');
  EXPECT_EQ(plugin.GetName(name, nullptr), E_INVALIDARG);

  GUID id{}, service{};
  uint8_t version[16] = {};
  EXPECT_EQ(plugin.GetId(&id), S_OK);
  EXPECT_EQ(plugin.GetServiceId(&service), S_OK);
  EXPECT_EQ(plugin.GetVersion(version), S_OK);
  EXPECT_EQ(id, kTestPluginId);
  EXPECT_EQ(service, ServiceRelayId);
  EXPECT_EQ(0, std::memcmp(version, kTestVersion, 16));
  EXPECT_EQ(plugin.ReservedQueryA(), 0u);
  EXPECT_EQ(plugin.ReservedQueryB(), 0xA0800000u);
  EXPECT_EQ(plugin.ReservedQueryC(), 0xA0800000u);
}

TEST(PluginIdentity, SessionKindGivesTheOwnSession) {
  EXPECT_EQ(TestPlugin(0).OwnSession(), ZHFSession::Service);
  EXPECT_EQ(TestPlugin(1).OwnSession(), ZHFSession::UserSession);
  // Any kind tried here other than 0 counts as a user session, not just 1.
  EXPECT_EQ(TestPlugin(7).OwnSession(), ZHFSession::UserSession);
}

TEST(PluginLifetime, InterfacesAndReferenceCounting) {
  bool destroyed = false;
  // The object starts with one reference and the three successful queries below add one each,
  // which is why the first Release returns 3.
  auto* plugin = new TestPlugin(0, &destroyed);
  for (const IID& iid : {IID_IUnknown, IID_IZHFLibrary, IID_IZHFPlugin}) {
    void* object = nullptr;
    EXPECT_EQ(plugin->QueryInterface(iid, &object), S_OK);
    EXPECT_EQ(object, static_cast<IZHFPlugin*>(plugin));
  }
  // Starts as a non-null junk pointer to prove that a failed query clears it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(plugin->QueryInterface(IID_IZHFEventHandler, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(plugin->QueryInterface(IID_IZHFPlugin, nullptr), E_POINTER);
  EXPECT_EQ(plugin->Release(), 3u);
  EXPECT_EQ(plugin->Release(), 2u);
  EXPECT_EQ(plugin->Release(), 1u);
  EXPECT_FALSE(destroyed);
  // The last Release destroys the object, so the plugin pointer must not be used after this line;
  // the flag lives in the test and can still be read.
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

// No host is attached here, so each call must report that it is not available instead of calling
// through an empty callback.
TEST(PluginSend, EverySendNeedsItsCallback) {
  TestPlugin plugin(0);
  KovoValueSet request, response;
  EXPECT_EQ(plugin.SendRequest(&UsageStorePluginId, &request, &response, 2), ZHF_E_NOT_AVAILABLE);
  EXPECT_EQ(plugin.QueryNoArgs(L"ModelName", &response), ZHF_E_NOT_AVAILABLE);
  EXPECT_EQ(plugin.SendNotification(1, &request), ZHF_E_NOT_AVAILABLE);
  EXPECT_EQ(plugin.SendDefaultToast(L"t", L"c"), ZHF_E_NOT_AVAILABLE);
  uint64_t size = 0;
  EXPECT_EQ(plugin.GetHostProperty(L"p", nullptr, nullptr, &size), ZHF_E_NOT_AVAILABLE);
  EXPECT_EQ(plugin.SetHostProperty(L"p", 0, nullptr, 0), ZHF_E_NOT_AVAILABLE);
  plugin.Log(4, L"dropped %d", 1);  // no log callback: nothing happens
}

// The second header byte is the sender's session and the third the target's; both are 04 here, so
// the request goes straight to its receiver with the body unchanged.
TEST(PluginSend, SameSessionRequestGoesOutUnwrapped) {
  TestPlugin plugin(1);
  RecordingHost host;
  host.Attach(&plugin);
  KovoValueSet request, response;
  request.SetWString("Cmd", L"Ping");
  EXPECT_EQ(plugin.SendRequestLocal(&UsageStorePluginId, &request, &response), 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(HeaderHex(host.messages[0]), std::string("e1 04 04 02 ") + kZeros12 +
                                             " 62 5c 56 65 9e 0c 2f 4b a8 11 cb cc 72 9c a1 ca");
  // Key length 3, "Cmd", type 10, size 8, then "Ping" as four UTF-16 units without a NUL.
  EXPECT_EQ(BodyHex(host.messages[0]), "03 43 6d 64 10 08 00 00 00 50 00 69 00 6e 00 67 00");
  EXPECT_EQ(host.destinations[0], UsageStorePluginId);
}

// Sender 02 and target 04 differ, so the request travels to the relay inside a "SendRequest" set.
// Its "Request" child is 0x4C = 76 bytes: 21 for Destination, 25 for PID and 30 for the inner
// Request, which holds the 17 bytes of the original body.
TEST(PluginSend, CrossSessionRequestLeavesAsTheRelayWrapper) {
  TestPlugin plugin(0);
  RecordingHost host;
  host.Attach(&plugin);
  KovoValueSet request, response;
  request.SetWString("Cmd", L"Ping");
  plugin.SendRequest(&UsageStorePluginId, &request, &response, 4);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(HeaderHex(host.messages[0]),
            std::string("e1 02 04 02 ") + kZeros12 + " " + kRelayBytes);
  EXPECT_EQ(BodyHex(host.messages[0]),
            "03 43 6d 64 10 16 00 00 00 53 00 65 00 6e 00 64 00 52 00 65 00 71 00 75 00 65 00 "
            "73 00 74 00 07 52 65 71 75 65 73 74 20 4c 00 00 00 0b 44 65 73 74 69 6e 61 74 69 "
            "6f 6e 05 04 00 00 00 04 00 00 00 03 50 49 44 04 10 00 00 00 62 5c 56 65 9e 0c 2f "
            "4b a8 11 cb cc 72 9c a1 ca 07 52 65 71 75 65 73 74 20 11 00 00 00 03 43 6d 64 10 "
            "08 00 00 00 50 00 69 00 6e 00 67 00");
  EXPECT_EQ(host.destinations[0], ServiceRelayId);
}

TEST(PluginSend, QueryAsksTheRelay) {
  TestPlugin plugin(0);
  RecordingHost host;
  host.Attach(&plugin);
  KovoValueSet answer;
  answer.SetWString("ModelName", L"Z790 TEST");
  // Serialize takes the capacity in size and refuses a buffer that is too small, so the reply is
  // sized first.
  uint32_t size = answer.GetSize();
  host.reply.resize(size);
  answer.Serialize(host.reply.data(), &size);

  KovoValueSet response;
  EXPECT_EQ(plugin.QueryNoArgs(L"ModelName", &response), 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(HeaderHex(host.messages[0]),
            std::string("e1 02 02 02 ") + kZeros12 + " " + kRelayBytes);
  // The command is the name behind "Query.": 15 characters, hence the size 0x1E. With no arguments
  // the Request child is still sent, with size 0.
  EXPECT_EQ(BodyHex(host.messages[0]),
            "03 43 6d 64 10 1e 00 00 00 51 00 75 00 65 00 72 00 79 00 2e 00 4d 00 6f 00 64 00 "
            "65 00 6c 00 4e 00 61 00 6d 00 65 00 07 52 65 71 75 65 73 74 20 00 00 00 00");
  EXPECT_EQ(response.GetWString("ModelName"), L"Z790 TEST");
  // A null name is refused before anything is sent, so the message count below stays at 1.
  EXPECT_EQ(plugin.Query(nullptr, &response, &response), ZHF_E_NOT_AVAILABLE);
  EXPECT_EQ(host.messages.size(), 1u);
}

TEST(PluginSend, RepliesFillTheResponseWhateverTheResult) {
  TestPlugin plugin(0);
  RecordingHost host;
  host.Attach(&plugin);
  KovoValueSet request;

  KovoValueSet response;
  response.SetInt("kept", 1);
  EXPECT_EQ(plugin.SendRequestLocal(&kTestPluginId, &request, &response), 0);
  EXPECT_EQ(response.GetInt("kept"), 1);  // no reply: the response stays

  // The entry "a" with the value 5. It is decoded although the result is a failure, and it
  // replaces the old contents instead of joining them.
  host.reply = FromHex("01 61 02 04 00 00 00 05 00 00 00");
  host.result = static_cast<HRESULT>(0x80070005u);
  EXPECT_EQ(plugin.SendRequestLocal(&kTestPluginId, &request, &response), host.result);
  EXPECT_EQ(response.GetInt("a"), 5);
  EXPECT_FALSE(response.Contains("kept"));

  // The bytes stop after the type, where five bytes of type and size are needed. Decoding fails
  // and empties the response, yet the caller still gets the host's result; only a log line at
  // level 2 tells of it.
  host.reply = FromHex("01 61 09");
  host.result = 0;
  EXPECT_EQ(plugin.SendRequestLocal(&kTestPluginId, &request, &response), 0);
  EXPECT_TRUE(response.Empty());
  EXPECT_EQ(host.logLines.back().first, 2u);

  host.replyIsNull = true;  // a size without a buffer is no reply
  response.SetInt("kept", 1);
  EXPECT_EQ(plugin.SendRequestLocal(&kTestPluginId, &request, &response), 0);
  EXPECT_EQ(response.GetInt("kept"), 1);
}

TEST(PluginSend, NotificationsToastsAndProperties) {
  TestPlugin plugin(1);
  RecordingHost host;
  host.Attach(&plugin);
  KovoValueSet note;
  note.SetWString("Event", L"DeviceChange");
  EXPECT_EQ(plugin.SendNotification(255, &note), 0);
  ASSERT_EQ(host.messages.size(), 1u);
  // Only the third byte is set, to the 255 passed in; the sender's session is left at zero, unlike
  // in a request.
  EXPECT_EQ(HeaderHex(host.messages[0]),
            "00 00 ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00");
  KovoValueSet decoded;
  ASSERT_TRUE(decoded.Deserialize(host.messages[0].data() + 32,
                                  static_cast<int32_t>(host.messages[0].size() - 32)));
  EXPECT_EQ(decoded.GetWString("Event"), L"DeviceChange");

  EXPECT_EQ(plugin.SendDefaultToast(L"Title", L"Body"), 0);
  ASSERT_EQ(host.messages.size(), 2u);
  KovoValueSet toast;
  ASSERT_TRUE(toast.Deserialize(host.messages[1].data() + 32,
                                static_cast<int32_t>(host.messages[1].size() - 32)));
  EXPECT_EQ(toast.GetWString("Cmd"), L"Toast");
  const KovoValueSet* fields = toast.GetChild("Request");
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields->GetWString("ToastTitle"), L"Title");
  EXPECT_EQ(fields->GetWString("ToastContent"), L"Body");
  EXPECT_EQ(fields->GetWString("ToastLogo"),
            L"ms-appx:///BrisvelSkarn.Core/Assets/Brisvel Skarn_UWP_Crop/System/"
            L"kovo_nl_system_file_ic.png");
  EXPECT_EQ(host.destinations.back(), ServiceRelayId);

  // Static, because a lambda without captures can still reach it, and only such a lambda converts
  // to a plain function pointer.
  static HRESULT seen = 0;
  plugin.SetGetPropertyCallback([](void*, IZHFLibrary*, const wchar_t*, uint32_t*, void*,
                                   uint64_t*) -> HRESULT { return 0x77; },
                                nullptr);
  plugin.SetSetPropertyCallback(
      [](void*, IZHFLibrary*, const wchar_t*, uint32_t type, const void*, uint64_t) -> HRESULT {
        seen = static_cast<HRESULT>(type);
        return 0x78;
      },
      nullptr);
  // Odd result values show that the callback's own result is handed through unchanged.
  EXPECT_EQ(plugin.GetHostProperty(L"p", nullptr, nullptr, nullptr), 0x77);
  EXPECT_EQ(plugin.SetHostProperty(L"p", 9, nullptr, 0), 0x78);
  EXPECT_EQ(seen, 9);
}

namespace {
std::wstring g_lastFormat;
// Keeps the format alone and leaves the variable arguments unread, so the test sees exactly what
// was passed as the format.
HRESULT KeepFormat(void*, IZHFLibrary*, uint32_t, const wchar_t* format, ...) {
  g_lastFormat = format;
  return 0;
}
}  // namespace

// The composed text contains "%s" itself. Passed on as a format it would make the host read an
// argument that isn't there, so it must go as the argument of a fixed "%s".
TEST(PluginLog, ComposedTextTravelsBehindAPercentS) {
  TestPlugin plugin(0);
  plugin.SetLogCallback(&KeepFormat, nullptr);
  plugin.Log(4, L"[TEST] %s %d%%", L"100%s", 5);
  EXPECT_EQ(g_lastFormat, L"%s");
  RecordingHost host;
  host.Attach(&plugin);
  plugin.Log(4, L"[TEST] %s %d%%", L"100%s", 5);
  EXPECT_EQ(host.logLines.back().second, L"[TEST] 100%s 5%");
}
