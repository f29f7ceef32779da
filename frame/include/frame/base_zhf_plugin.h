// The class from which every plug-in of the suite derives: identity, reference counting, the host
// callbacks, the incoming-message entry with its command dispatch, and the send side (requests to
// other plug-ins and the host, "Query." requests, notifications, toasts, host properties).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "frame/kovo_value_set.h"
#include "frame/zhf_interfaces.h"
#include "frame/zhf_types.h"

// A command handler: (caller, request, response) -> result code.
using ZHFCommandHandler = std::function<HRESULT(IZHFLibrary*, KovoValueSet*, KovoValueSet*)>;
// Command names match exactly, letter case included.
using ZHFCommandMap = std::unordered_map<std::wstring, ZHFCommandHandler>;

class BaseZHFPlugin : public IZHFPlugin {
 public:
  // The name and description are copied; the version is four u32, major first.
  BaseZHFPlugin(const GUID* pluginId, const GUID* serviceId, const wchar_t* name,
                const wchar_t* description, const uint8_t version[16], uint32_t sessionKind);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IZHFLibrary
  HRESULT GetId(GUID* id) override;
  HRESULT GetServiceId(GUID* id) override;
  HRESULT GetName(wchar_t* buffer, uint64_t* size) override;
  HRESULT GetDescription(wchar_t* buffer, uint64_t* size) override;
  HRESULT GetVersion(uint8_t version[16]) override;

  // IZHFPlugin: the life-cycle slots and the flags stay for the derived plug-in.
  HRESULT SetLogCallback(ZHFLogCallback callback, void* context) override;
  HRESULT OnMessage(IZHFLibrary* sender, const uint8_t* message, uint64_t size, uint8_t** reply,
                    uint64_t* replySize) override;
  HRESULT SetSendRequestCallback(ZHFSendRequestCallback callback, void* context) override;
  uint32_t ReservedQueryA() override { return 0; }
  uint32_t ReservedQueryB() override { return static_cast<uint32_t>(ZHF_E_NOT_IMPLEMENTED); }
  uint32_t ReservedQueryC() override { return static_cast<uint32_t>(ZHF_E_NOT_IMPLEMENTED); }
  HRESULT SetSendNotificationCallback(ZHFSendNotificationCallback callback, void* context) override;
  HRESULT SetGetPropertyCallback(ZHFGetPropertyCallback callback, void* context) override;
  HRESULT SetSetPropertyCallback(ZHFSetPropertyCallback callback, void* context) override;

  virtual ~BaseZHFPlugin();
  virtual HRESULT ProcessRequest(IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response);
  virtual HRESULT OnNotify(uint8_t sourceSession, KovoValueSet* notification);

  // The send side. Each checks its callback at the moment of the call.
  HRESULT SendRequest(const GUID* destination, KovoValueSet* request, KovoValueSet* response,
                      uint8_t targetSession);
  HRESULT SendRequestLocal(const GUID* destination, KovoValueSet* request, KovoValueSet* response);
  HRESULT Query(const wchar_t* name, KovoValueSet* request, KovoValueSet* response);
  HRESULT QueryNoArgs(const wchar_t* name, KovoValueSet* response);
  HRESULT SendNotification(uint8_t target, KovoValueSet* notification);
  HRESULT SendToast(const wchar_t* title, const wchar_t* content, const wchar_t* logo);
  HRESULT SendDefaultToast(const wchar_t* title, const wchar_t* content);
  HRESULT GetHostProperty(const wchar_t* name, uint32_t* type, void* data, uint64_t* size);
  HRESULT SetHostProperty(const wchar_t* name, uint32_t type, const void* data, uint64_t size);

  // Sends one telemetry row (parallel arrays of `count` column names and SQL literal values,
  // owned by the caller) to the usage plug-in of this instance's session. 0 when it was stored;
  // ZHF_E_PRIVACY_NOT_READ before the user has read the privacy policy; ZHF_E_BAD_REQUEST for
  // null arrays; a failed send's own result; E_FAIL when the receiver did not store it.
  HRESULT InsertData(std::wstring table, const wchar_t* const* names, const wchar_t* const* values,
                     int count);

  // The signer check guarding every load of a helper library and every program start.
  bool IsKOVOSignature(const wchar_t* path);
  bool GetSignatureInfo(const wchar_t* path, wchar_t signer[260], wchar_t serial[260],
                        wchar_t signingTime[260]);

  // Logs through the host's log callback; dropped while none is set. The composed text always
  // travels behind a "%s" format.
  void Log(uint32_t level, const wchar_t* format, ...);
  void LogText(uint32_t level, const std::wstring& text);

  ZHFSession OwnSession() const { return m_session; }
  uint32_t SessionKind() const { return m_sessionKind; }
  const GUID& PluginId() const { return m_pluginId; }
  const std::wstring& Name() const { return m_name; }
  bool HasLogCallback() const { return static_cast<bool>(m_log); }

  static constexpr const wchar_t* kDefaultToastLogo =
      L"ms-appx:///BrisvelSkarn.Core/Assets/Brisvel Skarn_UWP_Crop/System/"
      L"kovo_nl_system_file_ic.png";

 protected:
  // Fills the command table; used only by the derived plug-in's constructor.
  void RegisterCommand(const std::wstring& name, ZHFCommandHandler handler);
  template <typename Plugin>
  void RegisterCommand(const std::wstring& name,
                       HRESULT (Plugin::*handler)(IZHFLibrary*, KovoValueSet*, KovoValueSet*)) {
    Plugin* self = static_cast<Plugin*>(this);
    RegisterCommand(
        name, [self, handler](IZHFLibrary* from, KovoValueSet* request, KovoValueSet* response) {
          return (self->*handler)(from, request, response);
        });
  }

  ZHFCommandMap m_commands;
  ZHFCallbackPair<ZHFLogCallback> m_log;
  ZHFCallbackPair<ZHFSendRequestCallback> m_sendRequest;
  ZHFCallbackPair<ZHFSendNotificationCallback> m_sendNotification;
  ZHFCallbackPair<ZHFGetPropertyCallback> m_getProperty;
  ZHFCallbackPair<ZHFSetPropertyCallback> m_setProperty;

 private:
  HRESULT DispatchRequest(IZHFLibrary* sender, KovoValueSet* request, uint8_t** reply,
                          uint64_t* replySize);

  std::wstring m_name;
  GUID m_pluginId;
  GUID m_serviceId;
  std::wstring m_description;
  uint8_t m_version[16];
  std::atomic<ULONG> m_refCount{1};
  uint32_t m_sessionKind;
  ZHFSession m_session;
};
