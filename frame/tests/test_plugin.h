// A small plug-in and a recording host for the frame's tests.
#pragma once

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/base_zhf_plugin.h"
#include "frame/zhf_identities.h"
#include "hex.h"
#include "plat/format.h"

namespace frametest {

inline constexpr GUID kTestPluginId = {
    0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};
inline constexpr uint8_t kTestVersion[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};

// A plug-in with the least behaviour a test needs: lifecycle calls that succeed, three commands
// with distinct outcomes, and a record of the last notification.
class TestPlugin : public BaseZHFPlugin {
 public:
  // If given, destroyed is set to true by the destructor, so the flag must outlive the plug-in.
  // Null means that nobody is watching.
  explicit TestPlugin(uint32_t sessionKind, bool* destroyed = nullptr)
      : BaseZHFPlugin(&kTestPluginId, &ServiceRelayId, L"TestPlugin", L"A plug-in of the tests",
                      kTestVersion, sessionKind),
        m_destroyed(destroyed) {
    RegisterCommand(L"GetFeatures", &TestPlugin::DoGetFeatures);
    RegisterCommand(L"Nothing", [](IZHFLibrary*, KovoValueSet*, KovoValueSet*) { return 0; });
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    RegisterCommand(L"Throw", [](IZHFLibrary*, KovoValueSet*, KovoValueSet*) -> HRESULT {
      throw std::runtime_error("boom");
    });
  }
  ~TestPlugin() override {
    if (m_destroyed != nullptr)
      *m_destroyed = true;
  }

  HRESULT Initialize() override { return 0; }
  HRESULT Uninitialize() override { return 0; }
  HRESULT Start() override { return 0; }
  HRESULT Stop() override { return 0; }
  HRESULT Uninstall() override { return 0; }
  uint32_t GetPluginFlagA() override { return 1; }
  uint32_t GetPluginFlagB() override { return 1; }
  uint32_t GetPluginMask() override { return 255; }
  uint32_t GetPluginFlagC() override { return 1; }

  // Keeps the notification as text, which stays readable after the value set is gone, and then
  // reports failure even though the notification was recorded.
  HRESULT OnNotify(uint8_t source, KovoValueSet* notification) override {
    lastNotifySource = source;
    lastNotification = notification->ToString();
    return E_FAIL;
  }

  HRESULT DoGetFeatures(IZHFLibrary*, KovoValueSet*, KovoValueSet* response) {
    response->SetUInt("Features", 7);
    // A success code other than 0, so a test can tell whether the handler's own result was passed
    // on.
    return 0x1234;
  }

  // -1 is outside the range of uint8_t, so it means that no notification has come yet.
  int lastNotifySource = -1;
  std::wstring lastNotification;

 private:
  bool* m_destroyed;
};

// Records what the plug-in sends and answers with a reply of its choice.
struct RecordingHost {
  // Send and Notify both append here in call order, while destinations grows only with Send. The
  // two lists share indexes only as long as no notification was sent.
  std::vector<Bytes> messages;
  std::vector<GUID> destinations;
  Bytes reply;
  // Takes precedence over reply: the plug-in then gets a null pointer together with a size of 8.
  bool replyIsNull = false;
  HRESULT result = 0;
  std::vector<std::pair<uint32_t, std::wstring>> logLines;

  static HRESULT Send(void* context, IZHFLibrary*, const GUID* destination, const uint8_t* message,
                      uint64_t size, uint8_t** reply, uint64_t* replySize) {
    auto* host = static_cast<RecordingHost*>(context);
    host->messages.emplace_back(message, message + size);
    host->destinations.push_back(*destination);
    // With no reply set, both out values stay exactly as the caller left them.
    if (!host->reply.empty() || host->replyIsNull) {
      *reply = nullptr;
      // The caller gets its own malloc block and the host never frees it, so the same reply can
      // serve many calls.
      if (!host->replyIsNull) {
        *reply = static_cast<uint8_t*>(std::malloc(host->reply.size()));
        std::memcpy(*reply, host->reply.data(), host->reply.size());
      }
      *replySize = host->replyIsNull ? 8 : host->reply.size();
    }
    // Returned whether or not a reply was given, so a test can pair a failure with a reply.
    return host->result;
  }

  static HRESULT Notify(void* context, IZHFLibrary*, const uint8_t* message, uint64_t size) {
    static_cast<RecordingHost*>(context)->messages.emplace_back(message, message + size);
    return static_cast<RecordingHost*>(context)->result;
  }

  static HRESULT LogLine(void* context, IZHFLibrary*, uint32_t level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // Formatted at once, since the arguments are valid only during this call.
    std::wstring text;
    plat::FormatWide(&text, format, args);
    va_end(args);
    static_cast<RecordingHost*>(context)->logLines.emplace_back(level, text);
    return 0;
  }

  // The plug-in keeps this host's address as the context, so the host must not move and must
  // outlive every callback.
  void Attach(BaseZHFPlugin* plugin) {
    plugin->SetSendRequestCallback(&Send, this);
    plugin->SetSendNotificationCallback(&Notify, this);
    plugin->SetLogCallback(&LogLine, this);
  }
};

}  // namespace frametest
