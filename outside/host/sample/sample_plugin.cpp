// SamplePlugin.dll: a plug-in that exercises the frame through the host stand-in. Not a
// deliverable; its commands are Echo, Forward, AskHost, CheckSigner, LogLater and WatchSetting.
#include <mutex>
#include <thread>
#include <vector>

#include "frame/base_zhf_plugin.h"
#include "frame/zhf_identities.h"
#include "kovo/export.h"
#include "plat/format.h"
#include "win32/guid.h"

namespace {

// {5A3F1C2E-7B4D-4E8A-9C61-2D8E0F4B7A13}
constexpr GUID kSamplePluginId = {
    0x5A3F1C2E, 0x7B4D, 0x4E8A, {0x9C, 0x61, 0x2D, 0x8E, 0x0F, 0x4B, 0x7A, 0x13}};
constexpr uint8_t kSampleVersion[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};

// Each instance the host creates is one of these objects. The base class supplies the identity,
// the reference count, command registration and the log; this class adds commands that each drive
// a frame call, and event handlers that log what they were told so the host's output shows the
// event arrived. It also owns the worker threads started by LogLater.
class SamplePlugin final : public BaseZHFPlugin, public IZHFEventHandlerEx1 {
 public:
  // The session kind comes from QueryLibrary and goes straight to the base; DoForward later reads
  // it back through OwnSession to find the other instance.
  explicit SamplePlugin(uint32_t sessionKind)
      : BaseZHFPlugin(&kSamplePluginId, &ServiceRelayId, L"SamplePlugin",
                      L"Exercises the plug-in frame", kSampleVersion, sessionKind) {
    RegisterCommand(L"Echo", &SamplePlugin::DoEcho);
    RegisterCommand(L"Forward", &SamplePlugin::DoForward);
    RegisterCommand(L"AskHost", &SamplePlugin::DoAskHost);
    RegisterCommand(L"CheckSigner", &SamplePlugin::DoCheckSigner);
    RegisterCommand(L"LogLater", &SamplePlugin::DoLogLater);
    RegisterCommand(L"WatchSetting", &SamplePlugin::DoWatchSetting);
  }

  // Joins the LogLater threads here, while the whole object still exists. They use this, Log and
  // m_bareLog, so letting them run on into the destruction of the members or the base would leave
  // them with a dead object, and a std::thread destroyed while joinable ends the process.
  ~SamplePlugin() override {
    std::lock_guard<std::mutex> hold(m_threadsLock);
    for (std::thread& thread : m_threads)
      thread.join();
  }

  // A copy of the host's log pair, for the lines that go to the host with a null context.
  HRESULT SetLogCallback(ZHFLogCallback callback, void* context) override {
    // DoLogLater calls this function directly for a bare line, past the base's Log. The base must
    // still receive the pair, or its own Log would have no callback.
    m_bareLog = callback;
    return BaseZHFPlugin::SetLogCallback(callback, context);
  }

  // Both IUnknown bases meet here: one count, one identity.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    // The cast picks the event-handler base inside this object. A void pointer carries no type, so
    // storing plain this would hand the caller the table of another base. One pointer serves both
    // interface ids.
    if (riid == IID_IZHFEventHandler || riid == IID_IZHFEventHandlerEx1) {
      *object = static_cast<IZHFEventHandlerEx1*>(this);
      AddRef();
      return S_OK;
    }
    // The remaining event interfaces are members, not bases. Each is stored as its IUnknown
    // pointer, which the caller then reads as the interface it asked for; this works while a part
    // has a single chain of bases.
    IUnknown* part = nullptr;
    if (riid == IID_IZHFGlimEventHandler)
      part = &m_glim;
    else if (riid == IID_IZHFQLSEventHandler)
      part = &m_qls;
    else if (riid == IID_IZHFDiagnosticsHandler)
      part = &m_diagnostics;
    if (part != nullptr) {
      *object = part;
      // Counts on the plug-in itself, since the part has no count of its own.
      AddRef();
      return S_OK;
    }
    // Everything else, IID_IZHFPlugin among it, is answered by the base.
    return BaseZHFPlugin::QueryInterface(riid, object);
  }
  // Both inherited chains declare AddRef and Release; these overrides send them to the one counter
  // in the base, so a reference taken through either chain can be dropped through the other.
  ULONG AddRef() override { return BaseZHFPlugin::AddRef(); }
  ULONG Release() override { return BaseZHFPlugin::Release(); }

  HRESULT Initialize() override {
    Log(4, L"[Sample][Initialize] session %d", static_cast<int>(OwnSession()));
    return S_OK;
  }
  HRESULT Uninitialize() override { return S_OK; }
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Uninstall() override { return S_OK; }
  uint32_t GetPluginFlagA() override { return 1; }
  uint32_t GetPluginFlagB() override { return 1; }
  uint32_t GetPluginMask() override { return 255; }
  uint32_t GetPluginFlagC() override { return 1; }

  void OnSessionChange(uint32_t event) override {
    Log(4, L"[Sample] OnSessionChange : %u.", event);
  }
  void OnDeviceChange(uint32_t event, const void*) override {
    Log(4, L"[Sample] OnDeviceChange : 0x%X.", event);
  }
  void OnPowerSettingChange(uint32_t event, const POWERBROADCAST_SETTING* setting) override {
    // Without a setting there is only the event code to log.
    if (setting == nullptr) {
      Log(4, L"[Sample] OnPowerSettingChange : 0x%X.", event);
      return;
    }
    // Data is declared as one byte but DataLength gives the real length, and the first byte is
    // read only when there is one. Data 02 00 00 00 logs length 4 first 2; an empty setting logs
    // length 0 first 0.
    Log(4, L"[Sample] OnPowerSettingChange : 0x%X %s length %u first %u.", event,
        plat::FormatGuid(setting->PowerSetting).c_str(), setting->DataLength,
        setting->DataLength > 0 ? setting->Data[0] : 0u);
  }
  void OnWindowsMessage(uint32_t message, WPARAM wParam, LPARAM) override {
    Log(4, L"[Sample] OnWindowsMessage : 0x%X %llu.", message,
        static_cast<unsigned long long>(wParam));
  }
  void SetHostCallbackA(ZHFHostFunction, void*) override {}
  void SetHostCallbackB(ZHFHostFunction, void*) override {}
  void SetPowerSettingRegisterCallback(ZHFPowerSettingRegisterCallback function,
                                       void* context) override {
    // Kept for DoWatchSetting, which answers ZHF_E_NOT_AVAILABLE until a function has been set.
    m_powerRegister = {function, context};
  }
  void SetHostCallbackC(ZHFHostFunction, void*) override {}
  void SetHostCallbackD(ZHFHostFunction, void*) override {}
  void OnExtendedEvent(uint32_t, const void*) override {}
  void OnUWPConnectionChange(int connected) override {
    Log(4, L"[Sample] OnUWPConnectionChange : %s.", connected != 0 ? L"true" : L"false");
  }

 private:
  HRESULT DoEcho(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
    response->CopyFrom(*request);
    return S_OK;
  }

  // Sends its "Request" child to this plug-in in the other instance and returns the reply.
  HRESULT DoForward(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
    KovoValueSet empty;
    // A request without the child is still forwarded, as an empty set.
    KovoValueSet* inner = request->GetChild("Request");
    // The target is whichever session this instance is not: the service asks the user instance,
    // and the user instance asks the service.
    const uint8_t other = OwnSession() == ZHFSession::Service
                              ? static_cast<uint8_t>(ZHFSession::UserSession)
                              : static_cast<uint8_t>(ZHFSession::Service);
    // Same plug-in id, other session. The result of the send becomes the result of this command.
    return SendRequest(&PluginId(), inner != nullptr ? inner : &empty, response, other);
  }

  HRESULT DoAskHost(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
    const std::wstring name = request->GetWString("Name");
    return QueryNoArgs(name.c_str(), response);
  }

  HRESULT DoCheckSigner(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
    const std::wstring path = request->GetWString("Path");
    response->SetBool("Signed", IsKOVOSignature(path.c_str()));
    // Zeroed first, so that a field GetSignatureInfo does not fill is reported as an empty string.
    // The command returns S_OK for an unsigned file as well; the caller has to read Signed.
    wchar_t subject[260] = {0}, serial[260] = {0}, time[260] = {0};
    GetSignatureInfo(path.c_str(), subject, serial, time);
    response->SetWString("Subject", subject);
    response->SetWString("Serial", serial);
    response->SetWString("SigningTime", time);
    return S_OK;
  }

  // Logs "Text" from a thread of its own, after the reply; "Bare" sends it with a null context.
  HRESULT DoLogLater(IZHFLibrary*, KovoValueSet* request, KovoValueSet*) {
    // Both values are copied out now, because the thread can run after this call has returned and
    // must not touch the request.
    const std::wstring text = request->GetWString("Text");
    const bool bare = request->GetBool("Bare");
    std::lock_guard<std::mutex> hold(m_threadsLock);
    // Captures this without taking a reference; the join in the destructor is what keeps the
    // object alive for the thread. The lock covers the vector, as commands may add threads
    // concurrently.
    m_threads.emplace_back([this, text, bare] {
      // With no callback set, a bare line falls back to the ordinary log.
      if (bare && m_bareLog != nullptr)
        m_bareLog(nullptr, static_cast<IZHFPlugin*>(this), 6, text.c_str());
      else
        Log(4, L"[Sample] %s", text.c_str());
    });
    return S_OK;
  }

  // Registers for the power setting "Setting" through the host's registration function.
  HRESULT DoWatchSetting(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
    GUID setting{};
    // The argument is checked before the callback, so a malformed GUID gives E_INVALIDARG whether
    // or not the host can register.
    if (!plat::ParseGuid(request->GetWString("Setting"), &setting))
      return E_INVALIDARG;
    if (!m_powerRegister)
      return ZHF_E_NOT_AVAILABLE;
    HANDLE registration = nullptr;
    const HRESULT result =
        m_powerRegister.function(m_powerRegister.context, &setting, &registration);
    // Registered needs both a success code and a handle. A refusal by the host still returns S_OK
    // here and shows only in this value.
    response->SetBool("Registered", result >= 0 && registration != nullptr);
    return S_OK;
  }

  // The other event interfaces: parts of the plug-in object that share its count.
  template <typename Interface>
  struct Part : Interface {
    explicit Part(SamplePlugin* owner) : owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
      return owner->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return owner->AddRef(); }
    ULONG Release() override { return owner->Release(); }
    // Plain pointer, not a counted one: the part is a member of its owner, and a reference to it
    // would keep the plug-in from ever reaching zero.
    SamplePlugin* owner;
  };
  struct Glim final : Part<IZHFGlimEventHandler> {
    using Part::Part;
    void OnGlimMessage(const ZHFGlimMessage* message) override {
      std::wstring attributes;
      // Attributes a=1 and b=2 give "(a:1),(b:2),", with the trailing comma kept.
      for (const auto& [name, value] : message->attributes)
        attributes += L"(" + name + L":" + value + L"),";
      owner->Log(4, L"[Sample] OnGlimMessage : %s %s", message->action.c_str(), attributes.c_str());
    }
  };
  struct Qls final : Part<IZHFQLSEventHandler> {
    using Part::Part;
    void OnQLSMessage(const ZHFQLSMessage* message) override {
      owner->Log(4, L"[Sample] OnQLSMessage : %u:%s", message->code,
                 message->text != nullptr ? message->text : L"");
    }
  };
  struct Diagnostics final : Part<IZHFDiagnosticsHandler> {
    using Part::Part;
    void CollectDiagnostics(const wchar_t* folder) override {
      owner->Log(4, L"[Sample] CollectDiagnostics : %s", folder != nullptr ? folder : L"");
    }
  };
  Glim m_glim{this};
  Qls m_qls{this};
  Diagnostics m_diagnostics{this};

  ZHFLogCallback m_bareLog = nullptr;
  ZHFCallbackPair<ZHFPowerSettingRegisterCallback> m_powerRegister;
  // Guards m_threads between DoLogLater and the destructor.
  std::mutex m_threadsLock;
  std::vector<std::thread> m_threads;
};

void ReportLine(ZHFUninstallLogCallback report, const std::wstring& text) {
  // The text belongs to the caller of the report function only for the call.
  std::wstring line = text;
  report(line.c_str());
}

}  // namespace

KOVO_EXPORT_C IZHFLibrary* QueryLibrary(uint32_t sessionKind) {
  // An exception must not cross the exported C function, so a failed construction becomes a null
  // pointer, which Host::Load reports as no plug-in object. On success the caller owns the first
  // reference and has to release it.
  try {
    return static_cast<IZHFPlugin*>(new SamplePlugin(sessionKind));
  } catch (...) {
    return nullptr;
  }
}

// Removal: nothing to remove; reports its two steps as a deliverable does.
KOVO_EXPORT_C BOOL OnUninstall(ZHFUninstallLogCallback report) {
  // Without a report function nothing is done and the export answers FALSE.
  if (report == nullptr)
    return FALSE;
  ReportLine(report, L"Start OnUninstall");
  ReportLine(report, L"Sample state removed");
  return TRUE;
}

KOVO_EXPORT_C uint32_t QueryInterfaceVersion() {
  return ZHF_INTERFACE_VERSION;
}
