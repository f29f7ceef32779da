// Loading, releasing, life cycle and events.
#include <algorithm>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <set>

#include "loaded_plugin.h"
#include "plat/format.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "win32/guid.h"
#include "win32/modules.h"

namespace zhfhost {

namespace {

const wchar_t* SessionName(ZHFSession session) {
  return session == ZHFSession::Service ? L"service" : L"user";
}

// Gives the name that labels and Find use: "C:\x\SamplePlugin.dll" becomes SamplePlugin, and
// "a.b.dll" becomes a.b. Both kinds of slash separate, and a dot in first place is kept as part of
// the name.
std::wstring FileStem(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring stem = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = stem.rfind(L'.');
  if (dot != std::wstring::npos && dot != 0)
    stem.erase(dot);
  return stem;
}

bool IsAbsoluteWindowsPath(const std::wstring& path) {
  return path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' &&
         (path[2] == L'\\' || path[2] == L'/');
}

// What stops a plug-in file at `path` from loading, seen before the loader tries, so that a
// mistyped path or a folder is named as such; empty when the loader may try. A name without a
// drive is looked for along the search path and is left to the loader.
std::wstring WhyNotLoadable(const std::wstring& path) {
  if (!IsAbsoluteWindowsPath(path))
    return L"";
  std::error_code error;
  const std::filesystem::path host = plat::ToHostPath(path);
  const std::filesystem::file_status status = std::filesystem::status(host, error);
  if (status.type() == std::filesystem::file_type::not_found)
    return L"no such file";
  if (status.type() == std::filesystem::file_type::directory)
    return L"a folder, not a library file";
  if (error)
    return plat::FromUtf8("cannot be read: " + error.message());
  if (status.type() != std::filesystem::file_type::regular)
    return L"not a file";
  return L"";
}

// The loader's answer in words, with its code.
std::wstring LoadFailure(DWORD code) {
  switch (code) {
    case ERROR_BAD_EXE_FORMAT:
      return L"not a library that loads (error 193)";
    case ERROR_MOD_NOT_FOUND:
      return L"not found, or a library it needs is missing (error 126)";
    case ERROR_PROC_NOT_FOUND:
      return L"a function it imports is missing from the libraries it needs (error 127)";
    default:
      return plat::FormatW(L"does not load (error %u)", code);
  }
}

// Asks for an optional interface. The result is a counted reference that has to go through
// ReleaseInterface, or null when the plug-in does not offer it. Interface must be the type that
// iid stands for, as the cast cannot check it.
template <typename Interface>
Interface* QueryEventInterface(IZHFPlugin* plugin, const IID& iid) {
  void* object = nullptr;
  if (plugin->QueryInterface(iid, &object) != S_OK)
    return nullptr;
  return static_cast<Interface*>(object);
}

// Accepts null and clears the pointer, so a second call does nothing.
template <typename Interface>
void ReleaseInterface(Interface*& object) {
  if (object != nullptr)
    object->Release();
  object = nullptr;
}

}  // namespace

Host::Host(Output output) : m_output(std::move(output)) {}

Host::~Host() {
  // Last loaded first, as a host unloads its plug-ins.
  while (!m_plugins.empty()) {
    LoadedPlugin* loaded = m_plugins.back().get();
    // The event references go first, so that the count printed below leaves out the host's own
    // holds; a number above 0 means that someone else still has one.
    ReleaseInterface(loaded->events);
    ReleaseInterface(loaded->eventsEx1);
    ReleaseInterface(loaded->eventsEx2);
    ReleaseInterface(loaded->serviceMessages);
    ReleaseInterface(loaded->dependencies);
    ReleaseInterface(loaded->glim);
    ReleaseInterface(loaded->qls);
    ReleaseInterface(loaded->diagnostics);
    // The last release can run the plug-in's destructor, and that may wait for threads which still
    // log to the host. This is why the callbacks are detached afterwards and not before.
    const ULONG count = loaded->plugin->Release();
    DetachCallbacks(loaded);
    Print(plat::FormatW(L"release %s count=%u", Label(loaded).c_str(), count));
    // Unloading comes after the release, as the code of Release lives in the module. The entry
    // itself goes last, since the label is read from it.
    FreeLibrary(loaded->module);
    m_plugins.pop_back();
  }
}

void Host::PrintLocked(const std::wstring& line) {
  bool keep = !m_keepSome;
  for (const std::wstring& text : m_keptTexts)
    keep = keep || line.find(text) != std::wstring::npos;
  if (keep)
    m_printed.push_back(line);
  if (m_output)
    m_output(line);
}

void Host::Print(const std::wstring& line) {
  {
    std::lock_guard<std::mutex> hold(m_printLock);
    PrintLocked(line);
  }
  // Wakes WaitFor once the lock is free, so that the waiter does not block on it straight away.
  m_printedLine.notify_all();
}

void Host::PrintSet(const KovoValueSet& set) {
  std::wstring text = set.ToString();
  {
    // One hold for the whole set, so lines from plug-in threads cannot land in the middle of it.
    std::lock_guard<std::mutex> hold(m_printLock);
    size_t start = 0;
    // For "a\r\nb" the loop prints a, moves start to 3, prints b and then stops with start at 6.
    // The comparison includes the end, so an empty text still prints one empty line.
    while (start <= text.size()) {
      size_t end = text.find(L"\r\n", start);
      if (end == std::wstring::npos)
        end = text.size();
      PrintLocked(text.substr(start, end - start));
      start = end + 2;
    }
  }
  m_printedLine.notify_all();
}

void Host::PrintLines(const std::vector<std::wstring>& lines) {
  {
    std::lock_guard<std::mutex> hold(m_printLock);
    for (const std::wstring& line : lines)
      PrintLocked(line);
  }
  m_printedLine.notify_all();
}

std::vector<std::wstring> Host::Printed() const {
  // Returns a copy made under the lock, since plug-in threads may be adding lines.
  std::lock_guard<std::mutex> hold(m_printLock);
  return m_printed;
}

void Host::KeepOnlyLinesWith(std::vector<std::wstring> texts) {
  std::lock_guard<std::mutex> hold(m_printLock);
  m_keepSome = true;
  m_keptTexts = std::move(texts);
}

bool Host::WaitFor(const std::wstring& text, uint32_t milliseconds) {
  std::unique_lock<std::mutex> hold(m_printLock);
  size_t next = m_waitedUpTo;
  const auto found = [&] {
    for (; next < m_printed.size(); ++next)
      if (m_printed[next].find(text) != std::wstring::npos) {
        m_waitedUpTo = next + 1;
        return true;
      }
    return false;
  };
  // The host's own watchdog: real time, whatever the machine clock does, so that a check which
  // has frozen the clock still ends.
  const bool seen = m_printedLine.wait_for(hold, std::chrono::milliseconds(milliseconds), found);
  if (seen && m_keepSome) {  // no later wait looks before the line that ended this one
    m_printed.erase(m_printed.begin(), m_printed.begin() + static_cast<ptrdiff_t>(m_waitedUpTo));
    m_waitedUpTo = 0;
  }
  return seen;
}

bool Host::Load(const std::wstring& file, ZHFSession session, std::wstring* failure) {
  std::wstring path = file;
  if (!path.empty() && path[0] == L'/')
    path = plat::ToWindowsPath(plat::ToUtf8(path));
  const auto fail = [&](const std::wstring& reason) {
    Print(L"load " + path + L" failed: " + reason);
    if (failure != nullptr)
      *failure = reason;
    return false;
  };
  if (std::wstring reason = WhyNotLoadable(path); !reason.empty())
    return fail(reason);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr)
    return fail(LoadFailure(GetLastError()));
  auto queryLibrary = ProcAs<ZHFQueryLibraryFunction>(GetProcAddress(module, "QueryLibrary"));
  auto queryVersion =
      ProcAs<ZHFQueryInterfaceVersionFunction>(GetProcAddress(module, "QueryInterfaceVersion"));
  if (queryLibrary == nullptr || queryVersion == nullptr) {
    FreeLibrary(module);
    return fail(L"no plug-in: it lacks the exports QueryLibrary and QueryInterfaceVersion");
  }
  const uint32_t version = queryVersion();
  IZHFLibrary* library = queryLibrary(session == ZHFSession::Service ? 0 : 1);
  IZHFPlugin* plugin = nullptr;
  if (library == nullptr ||
      library->QueryInterface(IID_IZHFPlugin, reinterpret_cast<void**>(&plugin)) != S_OK) {
    if (library != nullptr)
      library->Release();
    FreeLibrary(module);
    return fail(L"no plug-in: QueryLibrary gives no plug-in object");
  }
  library->Release();  // the IZHFPlugin reference stays

  auto loaded = std::make_unique<LoadedPlugin>();
  loaded->host = this;
  loaded->module = module;
  loaded->fileStem = FileStem(path);
  loaded->session = session;
  loaded->plugin = plugin;
  plugin->GetId(&loaded->id);
  uint64_t size = 0;
  if (plugin->GetName(nullptr, &size) == ZHF_E_BUFFER_TOO_SMALL && size < 4096) {
    std::wstring name(static_cast<size_t>(size), L'\0');
    if (plugin->GetName(name.data(), &size) == S_OK)
      loaded->name = name.c_str();
  }
  AttachCallbacks(loaded.get());
  loaded->events = QueryEventInterface<IZHFEventHandler>(plugin, IID_IZHFEventHandler);
  loaded->eventsEx1 = QueryEventInterface<IZHFEventHandlerEx1>(plugin, IID_IZHFEventHandlerEx1);
  loaded->eventsEx2 = QueryEventInterface<IZHFEventHandlerEx2>(plugin, IID_IZHFEventHandlerEx2);
  loaded->serviceMessages =
      QueryEventInterface<IZHFServiceMessageHandler>(plugin, IID_IZHFServiceMessageHandler);
  loaded->dependencies =
      QueryEventInterface<IZHFDependentAttribute>(plugin, IID_IZHFDependentAttribute);
  loaded->glim = QueryEventInterface<IZHFGlimEventHandler>(plugin, IID_IZHFGlimEventHandler);
  loaded->qls = QueryEventInterface<IZHFQLSEventHandler>(plugin, IID_IZHFQLSEventHandler);
  loaded->diagnostics =
      QueryEventInterface<IZHFDiagnosticsHandler>(plugin, IID_IZHFDiagnosticsHandler);
  AttachEventCallbacks(loaded.get());
  m_plugins.push_back(std::move(loaded));
  const LoadedPlugin* added = m_plugins.back().get();
  Print(plat::FormatW(
      L"load %s id=%s name=%s version=0x%08X events=%d ex1=%d ex2=%d servicemessages=%d glim=%d "
      L"qls=%d diagnostics=%d",
      Label(added).c_str(), plat::FormatGuid(added->id).c_str(), added->name.c_str(), version,
      added->events != nullptr, added->eventsEx1 != nullptr, added->eventsEx2 != nullptr,
      added->serviceMessages != nullptr, added->glim != nullptr, added->qls != nullptr,
      added->diagnostics != nullptr));
  if (added->dependencies != nullptr) {
    const uint32_t count = added->dependencies->GetDependencyCount();
    const GUID* ids = added->dependencies->GetDependencies();
    for (uint32_t i = 0; ids != nullptr && i < count && i < 64; ++i)
      Print(plat::FormatW(L"depends %s on %s", Label(added).c_str(),
                          plat::FormatGuid(ids[i]).c_str()));
  }
  return true;
}

// Makes names such as SamplePlugin@user. A null plug-in stands for the host itself here, in
// Identity and in Interface.
std::wstring Host::Label(const LoadedPlugin* plugin) const {
  if (plugin == nullptr)
    return L"host";
  return plugin->fileStem + L"@" + SessionName(plugin->session);
}

GUID Host::Identity(const LoadedPlugin* plugin) const {
  return plugin != nullptr ? plugin->id : GUID{};
}

IZHFPlugin* Host::Interface(const LoadedPlugin* plugin) const {
  return plugin != nullptr ? plugin->plugin : nullptr;
}

// Null when nothing is loaded. The entry stays owned by m_plugins.
LoadedPlugin* Host::Last() const {
  return m_plugins.empty() ? nullptr : m_plugins.back().get();
}

// Accepts a file stem or a GUID, each with an optional @service or @user. Without a suffix the
// first match in load order wins, so when both instances are loaded the suffix is needed to reach
// the later one. An unknown suffix finds nothing.
LoadedPlugin* Host::Find(const std::wstring& spec) const {
  std::wstring name = spec;
  int session = 0;
  const size_t at = spec.rfind(L'@');
  if (at != std::wstring::npos) {
    const std::wstring instance = spec.substr(at + 1);
    if (instance == L"service")
      session = static_cast<int>(ZHFSession::Service);
    else if (instance == L"user")
      session = static_cast<int>(ZHFSession::UserSession);
    else
      return nullptr;
    name = spec.substr(0, at);
  }
  GUID id{};
  const bool byId = plat::ParseGuid(name, &id);
  for (const auto& loaded : m_plugins) {
    if (session != 0 && static_cast<int>(loaded->session) != session)
      continue;
    // Text that parses as a GUID is compared with ids only; other text is compared with file
    // stems, ignoring case.
    if (byId ? loaded->id == id : plat::EqualsNoCase(loaded->fileStem, name))
      return loaded.get();
  }
  return nullptr;
}

// Unlike Find, needs both id and session to match exactly.
LoadedPlugin* Host::FindById(const GUID& id, uint8_t session) const {
  for (const auto& loaded : m_plugins)
    if (loaded->id == id && static_cast<uint8_t>(loaded->session) == session)
      return loaded.get();
  return nullptr;
}

// Calls one life-cycle method on each plug-in in load order and prints its result. A failure is
// shown but does not stop the rest. The list must not change during the loop, as that would
// invalidate the iteration.
void Host::ForEach(const wchar_t* action, HRESULT (IZHFPlugin::*slot)()) {
  for (const auto& loaded : m_plugins) {
    const HRESULT result = (loaded->plugin->*slot)();
    Print(plat::FormatW(L"%s %s result=0x%08X", action, Label(loaded.get()).c_str(),
                        static_cast<uint32_t>(result)));
  }
}

void Host::Initialize() {
  ForEach(L"initialize", &IZHFPlugin::Initialize);
}
void Host::Start() {
  ForEach(L"start", &IZHFPlugin::Start);
}
void Host::Stop() {
  ForEach(L"stop", &IZHFPlugin::Stop);
}
void Host::Uninitialize() {
  ForEach(L"uninitialize", &IZHFPlugin::Uninitialize);
}
void Host::Uninstall() {
  ForEach(L"uninstall", &IZHFPlugin::Uninstall);
}

// Only the Ex1 interface has this event, so a plug-in with plain IZHFEventHandler is skipped.
void Host::UWPConnectionChange(int connected) {
  for (const auto& loaded : m_plugins)
    if (loaded->eventsEx1 != nullptr) {
      Print(plat::FormatW(L"connection %s connected=%d", Label(loaded.get()).c_str(), connected));
      loaded->eventsEx1->OnUWPConnectionChange(connected);
    }
}

// Session 0 reaches each plug-in that has an event handler; another value reaches only instances
// of that session. The session number appears in the printed line alone, as OnSessionChange takes
// nothing but the event.
void Host::SessionChange(uint32_t event, uint8_t session, uint32_t sessionId) {
  for (const auto& loaded : m_plugins)
    if (loaded->events != nullptr &&
        (session == 0 || static_cast<uint8_t>(loaded->session) == session)) {
      Print(plat::FormatW(L"sessionchange %s event=%u session=%u", Label(loaded.get()).c_str(),
                          event, sessionId));
      loaded->events->OnSessionChange(event);
    }
}

void Host::DeviceChange(uint32_t event) {
  for (const auto& loaded : m_plugins)
    if (loaded->events != nullptr) {
      Print(plat::FormatW(L"devicechange %s event=0x%X", Label(loaded.get()).c_str(), event));
      // No device data goes with the event, so the handler gets null.
      loaded->events->OnDeviceChange(event, nullptr);
    }
}

void Host::WindowsMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  for (const auto& loaded : m_plugins)
    if (loaded->events != nullptr) {
      Print(plat::FormatW(L"windowsmessage %s message=0x%X", Label(loaded.get()).c_str(), message));
      loaded->events->OnWindowsMessage(message, wParam, lParam);
    }
}

// Only plug-ins that registered for this setting are told, as Windows does it. Data begins 20
// bytes into the record, after the GUID and the length, so four bytes of data make a record of 24.
void Host::PowerSettingChange(const GUID& setting, const Bytes& data) {
  // The record's data runs past its declared one byte, as a power broadcast carries it.
  Bytes record(offsetof(POWERBROADCAST_SETTING, Data) + std::max<size_t>(data.size(), 1), 0);
  // The record is local and the handlers get a pointer into it, valid only for the length of the
  // call.
  auto* header = reinterpret_cast<POWERBROADCAST_SETTING*>(record.data());
  header->PowerSetting = setting;
  // Holds the real size, so empty data has length 0 although one zero byte is reserved.
  header->DataLength = static_cast<DWORD>(data.size());
  std::copy(data.begin(), data.end(), record.begin() + offsetof(POWERBROADCAST_SETTING, Data));
  size_t told = 0;
  for (const auto& loaded : m_plugins) {
    bool registered;
    {
      // Held for the lookup only and released before the handler runs, so a plug-in is not called
      // with the property lock taken.
      std::lock_guard<std::mutex> hold(m_propertyLock);
      registered = std::find(loaded->powerSettings.begin(), loaded->powerSettings.end(), setting) !=
                   loaded->powerSettings.end();
    }
    if (loaded->events == nullptr || !registered)
      continue;
    ++told;
    Print(plat::FormatW(L"powersetting %s setting=%s data=%s", Label(loaded.get()).c_str(),
                        plat::FormatGuid(setting).c_str(),
                        HexText(data.data(), data.size()).c_str()));
    loaded->events->OnPowerSettingChange(PBT_POWERSETTINGCHANGE, header);
  }
  // Makes a missing registration visible, where otherwise nothing would be printed at all.
  if (told == 0)
    Print(L"powersetting " + plat::FormatGuid(setting) + L": no plug-in registered for it");
}

// Each handler gets the same set, so a change made by one is seen by the next. The set stays the
// caller's.
void Host::ServiceMessage(uint32_t message, uint32_t event, KovoValueSet* data) {
  for (const auto& loaded : m_plugins)
    if (loaded->serviceMessages != nullptr) {
      Print(plat::FormatW(L"servicemessage %s message=%u event=%u", Label(loaded.get()).c_str(),
                          message, event));
      loaded->serviceMessages->OnServiceMessage(message, event, data);
    }
}

void Host::GlimMessage(const ZHFGlimMessage& message) {
  for (const auto& loaded : m_plugins)
    if (loaded->glim != nullptr) {
      Print(
          plat::FormatW(L"glim %s action=%s", Label(loaded.get()).c_str(), message.action.c_str()));
      loaded->glim->OnGlimMessage(&message);
    }
}

void Host::QLSMessage(uint32_t code, const std::wstring& text) {
  // Borrows the characters of text, so the message holds for this call only.
  const ZHFQLSMessage message{code, text.c_str()};
  for (const auto& loaded : m_plugins)
    if (loaded->qls != nullptr) {
      Print(plat::FormatW(L"qls %s code=%u", Label(loaded.get()).c_str(), code));
      loaded->qls->OnQLSMessage(&message);
    }
}

void Host::CollectDiagnostics(const std::wstring& folder) {
  for (const auto& loaded : m_plugins)
    if (loaded->diagnostics != nullptr) {
      Print(
          plat::FormatW(L"diagnostics %s folder=%s", Label(loaded.get()).c_str(), folder.c_str()));
      loaded->diagnostics->CollectDiagnostics(folder.c_str());
    }
}

namespace {

// The uninstaller's report function takes no context: the host that is running the export.
std::mutex g_uninstallLock;
// Set only while an OnUninstall export runs, and guarded by g_uninstallLock for that time. Null
// makes PrintUninstallLine drop the line.
Host* g_uninstallHost = nullptr;

void PrintUninstallLine(const wchar_t* text) {
  if (g_uninstallHost != nullptr)
    g_uninstallHost->Print(std::wstring(L"uninstall ") + (text != nullptr ? text : L"(null)"));
}

}  // namespace

// Unlike Uninstall, which calls each plug-in object, this calls the export of each module.
void Host::OnUninstall() {
  std::set<HMODULE> called;
  for (const auto& loaded : m_plugins) {
    // Both instances of one DLL share a module handle, so the second is skipped and the export
    // runs once.
    if (!called.insert(loaded->module).second)
      continue;
    auto export_ = ProcAs<ZHFOnUninstallFunction>(GetProcAddress(loaded->module, "OnUninstall"));
    if (export_ == nullptr) {
      Print(L"onuninstall " + loaded->fileStem + L": no OnUninstall export");
      continue;
    }
    Print(L"onuninstall " + loaded->fileStem);
    BOOL result;
    {
      // Held across the whole call, since the report function finds its host through the global.
      // Two hosts that uninstall at the same time therefore take turns.
      std::lock_guard<std::mutex> hold(g_uninstallLock);
      g_uninstallHost = this;
      result = export_(&PrintUninstallLine);
      g_uninstallHost = nullptr;
    }
    Print(plat::FormatW(L"onuninstall %s result=%d", loaded->fileStem.c_str(), result));
  }
}

void Host::AddStub(Stub stub) {
  // Stubs are kept in the order they were added.
  m_stubs.push_back(std::move(stub));
}

}  // namespace zhfhost
