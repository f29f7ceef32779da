// Identity, reference counting, interface discovery, the host callbacks and logging.
#include <cstdarg>
#include <cstring>

#include "frame/base_zhf_plugin.h"
#include "plat/format.h"

// The ids, texts and version are copied, so the caller's pointers need not outlive the call; a
// null one becomes a zero GUID, an empty text or a version of 16 zero bytes.
BaseZHFPlugin::BaseZHFPlugin(const GUID* pluginId, const GUID* serviceId, const wchar_t* name,
                             const wchar_t* description, const uint8_t version[16],
                             uint32_t sessionKind)
    : m_commands(8),
      m_name(name != nullptr ? name : L""),
      m_pluginId(pluginId != nullptr ? *pluginId : GUID{}),
      m_serviceId(serviceId != nullptr ? *serviceId : GUID{}),
      m_description(description != nullptr ? description : L""),
      m_version{},
      m_sessionKind(sessionKind),
      m_session(SessionFromKind(sessionKind)) {
  if (version != nullptr)
    std::memcpy(m_version, version, sizeof m_version);
}

BaseZHFPlugin::~BaseZHFPlugin() = default;

HRESULT BaseZHFPlugin::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  // The three interface ids share one pointer, so a caller that compares identities through
  // IUnknown sees a single object.
  if (riid == IID_IUnknown || riid == IID_IZHFLibrary || riid == IID_IZHFPlugin) {
    *object = static_cast<IZHFPlugin*>(this);
    // The returned pointer carries its own reference, which the caller gives back with Release.
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG BaseZHFPlugin::AddRef() {
  // fetch_add returns the value before the addition: with 1 stored it yields 1, and the caller
  // gets 2.
  return m_refCount.fetch_add(1) + 1;
}

ULONG BaseZHFPlugin::Release() {
  // The count comes from the atomic operation itself, not from a second read, so just one thread
  // can see 0 and delete the object.
  const ULONG count = m_refCount.fetch_sub(1) - 1;
  if (count == 0)
    delete this;
  // Returns the local copy, because m_refCount may already be gone with the object.
  return count;
}

HRESULT BaseZHFPlugin::GetId(GUID* id) {
  if (id == nullptr)
    return E_INVALIDARG;
  *id = m_pluginId;
  return S_OK;
}

HRESULT BaseZHFPlugin::GetServiceId(GUID* id) {
  if (id == nullptr)
    return E_INVALIDARG;
  *id = m_serviceId;
  return S_OK;
}

namespace {

// The size counts wide characters with the NUL and is checked before the buffer, so a null buffer
// with size 0 asks for the size.
HRESULT CopyText(const std::wstring& text, wchar_t* buffer, uint64_t* size) {
  if (size == nullptr)
    return E_INVALIDARG;
  const uint64_t needed = text.size() + 1;
  // For "Demo" needed is 5: a caller with *size 4 gets 5 written back and the error, and can call
  // again with a buffer of 5 characters.
  if (*size < needed) {
    *size = needed;
    return ZHF_E_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr)
    return E_INVALIDARG;
  std::memcpy(buffer, text.c_str(), needed * sizeof(wchar_t));
  return S_OK;
}

}  // namespace

HRESULT BaseZHFPlugin::GetName(wchar_t* buffer, uint64_t* size) {
  return CopyText(m_name, buffer, size);
}

HRESULT BaseZHFPlugin::GetDescription(wchar_t* buffer, uint64_t* size) {
  return CopyText(m_description, buffer, size);
}

HRESULT BaseZHFPlugin::GetVersion(uint8_t version[16]) {
  if (version == nullptr)
    return E_INVALIDARG;
  // The size is taken from the member; the parameter is really a pointer, and its sizeof would be
  // the size of a pointer.
  std::memcpy(version, m_version, sizeof m_version);
  return S_OK;
}

HRESULT BaseZHFPlugin::SetLogCallback(ZHFLogCallback callback, void* context) {
  // Stored as given, null included: Log and LogText test the pair before using it.
  m_log = {callback, context};
  return S_OK;
}

HRESULT BaseZHFPlugin::SetSendRequestCallback(ZHFSendRequestCallback callback, void* context) {
  m_sendRequest = {callback, context};
  return S_OK;
}

HRESULT BaseZHFPlugin::SetSendNotificationCallback(ZHFSendNotificationCallback callback,
                                                   void* context) {
  m_sendNotification = {callback, context};
  return S_OK;
}

HRESULT BaseZHFPlugin::SetGetPropertyCallback(ZHFGetPropertyCallback callback, void* context) {
  m_getProperty = {callback, context};
  return S_OK;
}

HRESULT BaseZHFPlugin::SetSetPropertyCallback(ZHFSetPropertyCallback callback, void* context) {
  m_setProperty = {callback, context};
  return S_OK;
}

void BaseZHFPlugin::RegisterCommand(const std::wstring& name, ZHFCommandHandler handler) {
  // Registering a name again replaces its handler. ProcessRequest looks the name up as it stands
  // in "Cmd".
  m_commands[name] = std::move(handler);
}

void BaseZHFPlugin::Log(uint32_t level, const wchar_t* format, ...) {
  if (!m_log || format == nullptr)
    return;
  std::wstring text;
  va_list args;
  va_start(args, format);
  plat::FormatWide(&text, format, args);
  va_end(args);
  LogText(level, text);
}

void BaseZHFPlugin::LogText(uint32_t level, const std::wstring& text) {
  const ZHFCallbackPair<ZHFLogCallback> log = m_log;
  if (!log)
    return;
  // The text goes in as an argument, not as the format, so a percent sign in it, as in "50% done",
  // is not read as a conversion.
  log.function(log.context, this, level, L"%s", text.c_str());
}
