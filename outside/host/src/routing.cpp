// The host's side of every message: the callbacks that the plug-ins call, the routing between
// plug-ins by identity and instance, the relay of "SendRequest" wrappers and the "Query." answers.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "frame/zhf_identities.h"
#include "frame/zhf_message_header.h"
#include "loaded_plugin.h"
#include "plat/format.h"
#include "win32/guid.h"

namespace zhfhost {

namespace {

// Every plug-in object of the process that has the host's callbacks, for the callers that pass
// a null context.
std::mutex g_attachedLock;
// The pointers are borrowed: AttachCallbacks adds them and DetachCallbacks removes them, each
// under g_attachedLock.
std::vector<LoadedPlugin*> g_attached;

// A non-null context is taken as it is, without a search. The lock covers the search alone, so the
// LoadedPlugin found must stay alive while the callback uses it.
LoadedPlugin* Sender(void* context, IZHFLibrary* plugin) {
  if (context != nullptr)
    return static_cast<LoadedPlugin*>(context);
  std::lock_guard<std::mutex> hold(g_attachedLock);
  for (LoadedPlugin* loaded : g_attached)
    if (static_cast<IZHFLibrary*>(loaded->plugin) == plugin)
      return loaded;
  return nullptr;
}

// A plug-in that keeps sending to itself through the host would never return; counted per
// thread, since plug-ins send from threads of their own.
thread_local int t_depth = 0;

// Formats the plug-in's arguments first and then passes the finished text on as a %s argument, so
// percent signs within it are not interpreted a second time.
HRESULT LogCallback(void* context, IZHFLibrary* plugin, uint32_t level, const wchar_t* format,
                    ...) {
  auto* sender = Sender(context, plugin);
  if (format == nullptr || sender == nullptr)
    return E_INVALIDARG;
  std::wstring text;
  va_list args;
  va_start(args, format);
  plat::FormatWide(&text, format, args);
  va_end(args);
  sender->host->Print(plat::FormatW(L"log %u %s", level, text.c_str()));
  return S_OK;
}

// The reply pointer and size go straight through to RouteRequest. A buffer that comes back belongs
// to the calling plug-in, which releases it with free.
HRESULT SendRequestCallback(void* context, IZHFLibrary* plugin, const GUID* destination,
                            const uint8_t* message, uint64_t size, uint8_t** reply,
                            uint64_t* replySize) {
  auto* sender = Sender(context, plugin);
  if (sender == nullptr)
    return E_INVALIDARG;
  return sender->host->RouteRequest(sender, destination, message, size, reply, replySize);
}

HRESULT SendNotificationCallback(void* context, IZHFLibrary* plugin, const uint8_t* message,
                                 uint64_t size) {
  auto* sender = Sender(context, plugin);
  if (sender == nullptr)
    return E_INVALIDARG;
  return sender->host->TakeNotification(sender, message, size);
}

HRESULT GetPropertyCallback(void* context, IZHFLibrary* plugin, const wchar_t* name, uint32_t* type,
                            void* data, uint64_t* size) {
  auto* sender = Sender(context, plugin);
  if (sender == nullptr)
    return E_INVALIDARG;
  return sender->host->GetProperty(name, type, data, size);
}

HRESULT SetPropertyCallback(void* context, IZHFLibrary* plugin, const wchar_t* name, uint32_t type,
                            const void* data, uint64_t size) {
  auto* sender = Sender(context, plugin);
  if (sender == nullptr)
    return E_INVALIDARG;
  return sender->host->SetProperty(name, type, data, size);
}

// This callback carries no plug-in pointer, so there is nothing to search the attached list by and
// a null context is refused.
HRESULT PowerSettingRegisterCallback(void* context, const GUID* setting, HANDLE* registration) {
  auto* sender = static_cast<LoadedPlugin*>(context);
  if (sender == nullptr)
    return E_INVALIDARG;
  return sender->host->RegisterPowerSetting(sender, setting, registration);
}

// The event interface's other host functions: stored by the plug-ins, never called by them.
void UnusedHostFunction() {}

// The upper limit exists because Deserialize takes a signed 32-bit length. False means either a
// message of unsuitable size or a body that is not a value set.
bool DecodeBody(const uint8_t* message, uint64_t size, KovoValueSet* body) {
  if (size < kZHFHeaderSize || size - kZHFHeaderSize > INT32_MAX)
    return false;
  return body->Deserialize(message + kZHFHeaderSize, static_cast<int32_t>(size - kZHFHeaderSize));
}

// A reply buffer on the C run-time heap, as the plug-ins free it.
void ReplyWith(const KovoValueSet& answer, uint8_t** reply, uint64_t* replySize) {
  uint32_t size = answer.GetSize();
  // At least one byte is requested because malloc(0) may return null, which would look like a
  // failed allocation.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
  // On failure the outputs are left untouched, so callers must have set them to null and 0
  // beforehand; RouteRequest does this for the paths below it.
  if (buffer == nullptr || !answer.Serialize(buffer, &size)) {
    std::free(buffer);
    return;
  }
  *reply = buffer;
  *replySize = size;
}

}  // namespace

// loaded->plugin must already be set, both for the calls here and because Sender compares against
// it. The same LoadedPlugin is the context of each callback, so it has to outlive the plug-in's
// use of them.
void AttachCallbacks(LoadedPlugin* loaded) {
  IZHFPlugin* plugin = loaded->plugin;
  plugin->SetLogCallback(&LogCallback, loaded);
  plugin->SetSendRequestCallback(&SendRequestCallback, loaded);
  plugin->SetSendNotificationCallback(&SendNotificationCallback, loaded);
  plugin->SetGetPropertyCallback(&GetPropertyCallback, loaded);
  plugin->SetSetPropertyCallback(&SetPropertyCallback, loaded);
  // The lock is taken only after the setters have returned, so a plug-in that calls back from
  // within one of them does not meet a lock already held by its own thread.
  std::lock_guard<std::mutex> hold(g_attachedLock);
  g_attached.push_back(loaded);
}

// A plug-in without the event interface has a null events pointer and is skipped, so this can be
// called for any loaded plug-in.
void AttachEventCallbacks(LoadedPlugin* loaded) {
  IZHFEventHandler* events = loaded->events;
  if (events == nullptr)
    return;
  events->SetHostCallbackA(&UnusedHostFunction, loaded);
  events->SetHostCallbackB(&UnusedHostFunction, loaded);
  events->SetPowerSettingRegisterCallback(&PowerSettingRegisterCallback, loaded);
  events->SetHostCallbackC(&UnusedHostFunction, loaded);
  events->SetHostCallbackD(&UnusedHostFunction, loaded);
}

// Ends only the lookup by plug-in pointer; the callbacks and the context stay set in the plug-in.
// An entry that is not in the list is no error.
void DetachCallbacks(LoadedPlugin* loaded) {
  std::lock_guard<std::mutex> hold(g_attachedLock);
  g_attached.erase(std::remove(g_attached.begin(), g_attached.end(), loaded), g_attached.end());
}

// Two lower-case digits for each byte, high half first: 0xAF becomes "af". Size 0 gives an empty
// string and data is then not read.
std::wstring HexText(const uint8_t* data, size_t size) {
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

// Each message for a loaded plug-in passes through here, whether routed, relayed or sent by the
// host. A null sender means the host itself. The reply buffer is whatever the target's OnMessage
// sets.
HRESULT Host::Deliver(LoadedPlugin* sender, LoadedPlugin* target, const uint8_t* message,
                      uint64_t size, uint8_t** reply, uint64_t* replySize) {
  // The count rises only while OnMessage runs, so sixteen deliveries may be nested on one thread
  // and the seventeenth is refused before the target sees it.
  if (t_depth >= 16) {
    Print(L"refused: requests nested too deep");
    return ZHF_E_NOT_AVAILABLE;
  }
  ++t_depth;
  Print(plat::FormatW(L"deliver %s -> %s", Label(sender).c_str(), Label(target).c_str()));
  // OnMessage is given a library pointer as its source. The host has none of its own, so for its
  // messages the target's pointer stands in.
  IZHFLibrary* from = sender != nullptr ? sender->plugin : target->plugin;
  const HRESULT result = target->plugin->OnMessage(from, message, size, reply, replySize);
  --t_depth;
  return result;
}

// Chooses between three receivers: the relay identity, handled here by its "Cmd" text; a loaded
// plug-in; or a stub. Both outputs are cleared before any of them runs, so a path without a reply
// leaves null and 0. The request and its outcome are both printed, which lets the log pair them
// even when other deliveries are nested between.
HRESULT Host::RouteRequest(LoadedPlugin* sender, const GUID* destination, const uint8_t* message,
                           uint64_t size, uint8_t** reply, uint64_t* replySize) {
  if (message == nullptr || size < kZHFHeaderSize || reply == nullptr || replySize == nullptr)
    return E_INVALIDARG;
  *reply = nullptr;
  *replySize = 0;
  KovoValueSet body;
  // A failed decode matters only to the relay branch. A plug-in gets the original bytes whether or
  // not the host could read them.
  const bool decoded = DecodeBody(message, size, &body);
  Print(plat::FormatW(L"request %s -> %s %s", Label(sender).c_str(),
                      destination != nullptr ? plat::FormatGuid(*destination).c_str() : L"-",
                      HexText(message, static_cast<size_t>(size)).c_str()));
  PrintSet(body);

  HRESULT result = ZHF_E_NOT_AVAILABLE;
  // A null destination becomes a zeroed GUID, so the comparisons below need no separate null case.
  const GUID target = destination != nullptr ? *destination : GUID{};
  if (target == ServiceRelayId) {
    const std::wstring command = body.GetWString("Cmd");
    if (!decoded) {
      result = E_INVALIDARG;
    } else if (command == L"SendRequest") {
      result = Relay(sender, body, reply, replySize);
    } else if (command.rfind(L"Query.", 0) == 0) {
      // The 6 is the length of "Query.", so "Query.Abc" asks for "Abc".
      result = AnswerQuery(sender, command.substr(6), reply, replySize);
    } else if (command == L"Toast") {
      const KovoValueSet* toast = body.GetChild("Request");
      // An empty set stands in when the toast has no "Request" child, so the three field reads
      // need no null checks.
      const KovoValueSet none;
      const KovoValueSet& fields = toast != nullptr ? *toast : none;
      Print(plat::FormatW(L"toast %s title=%s content=%s logo=%s", Label(sender).c_str(),
                          fields.GetWString("ToastTitle").c_str(),
                          fields.GetWString("ToastContent").c_str(),
                          fields.GetWString("ToastLogo").c_str()));
      result = S_OK;
    } else {
      // The sender gets an explanation in the reply as well as the failing result, so a reply
      // buffer does not by itself mean success.
      KovoValueSet answer;
      answer.SetWString("Error", L"Unknown Command");
      ReplyWith(answer, reply, replySize);
      result = ZHF_E_BAD_REQUEST;
    }
  } else {
    // Byte 2 of the header selects the session, so one identity may have a receiver in several
    // sessions. The stub is looked up only when no loaded plug-in matches; a loaded one therefore
    // takes precedence.
    LoadedPlugin* receiver = FindById(target, message[2]);
    const Stub* stub = receiver == nullptr ? FindStub(target, message[2]) : nullptr;
    if (receiver != nullptr) {
      result = Deliver(sender, receiver, message, size, reply, replySize);
    } else if (stub != nullptr) {
      result = AnswerFromStub(sender, *stub, message[2], body, reply, replySize);
    } else {
      Print(plat::FormatW(L"no plug-in %s in session %u", plat::FormatGuid(target).c_str(),
                          message[2]));
    }
  }
  Print(plat::FormatW(
      L"answer %s result=0x%08X reply=%s", Label(sender).c_str(), static_cast<uint32_t>(result),
      *reply != nullptr ? HexText(*reply, static_cast<size_t>(*replySize)).c_str() : L""));
  return result;
}

// Unwraps a request: the wrapper's "Request" child holds the receiver's id in "PID", its session
// in "Destination" and the actual request in a further "Request" child. The receiver gets that
// inner set under a new header and sees nothing of the wrapper.
HRESULT Host::Relay(LoadedPlugin* sender, const KovoValueSet& wrapper, uint8_t** reply,
                    uint64_t* replySize) {
  const KovoValueSet* relay = wrapper.GetChild("Request");
  uint32_t idSize = 0;
  const uint8_t* idBytes = relay != nullptr ? relay->GetArray("PID", &idSize) : nullptr;
  const KovoValueSet* inner = relay != nullptr ? relay->GetChild("Request") : nullptr;
  // The presence of "Destination" is tested separately because the number from GetUInt alone could
  // not tell a missing field from a stored one.
  if (idBytes == nullptr || idSize != sizeof(GUID) || inner == nullptr ||
      relay->GetValue("Destination") == nullptr)
    return E_INVALIDARG;
  GUID id;
  // Copied rather than cast, since a byte array need not be aligned for a GUID.
  std::memcpy(&id, idBytes, sizeof id);
  const uint32_t session = relay->GetUInt("Destination");
  LoadedPlugin* receiver = FindById(id, static_cast<uint8_t>(session));
  Print(plat::FormatW(L"relay %s -> %s@%u", Label(sender).c_str(), plat::FormatGuid(id).c_str(),
                      session));
  // A stub takes the inner set directly, so no message has to be built for it.
  if (receiver == nullptr) {
    const Stub* stub = FindStub(id, static_cast<uint8_t>(session));
    if (stub == nullptr)
      return ZHF_E_NOT_AVAILABLE;
    return AnswerFromStub(sender, *stub, static_cast<uint8_t>(session), *inner, reply, replySize);
  }
  // The source session is the sender's own; when the host is the sender, the receiver's session is
  // used.
  const ZHFMessageHeader header = MakeRequestHeader(
      sender != nullptr ? sender->session : receiver->session, static_cast<uint8_t>(session), id);
  uint32_t bodySize = inner->GetSize();
  // The buffer is sized from GetSize before Serialize writes behind the header. It lives only
  // until Deliver returns.
  Bytes message(kZHFHeaderSize + bodySize);
  std::memcpy(message.data(), &header, kZHFHeaderSize);
  if (!inner->Serialize(message.data() + kZHFHeaderSize, &bodySize))
    return E_FAIL;
  return Deliver(sender, receiver, message.data(), message.size(), reply, replySize);
}

// Each outcome builds a reply set: the answer itself, or an "Error" text next to a failing result.
// The caller has already removed the "Query." prefix from name.
HRESULT Host::AnswerQuery(LoadedPlugin* sender, const std::wstring& name, uint8_t** reply,
                          uint64_t* replySize) {
  KovoValueSet answer;
  std::wstring error;
  const QueryOutcome outcome = QueryAnswer(name, &answer, &error);
  switch (outcome) {
    case QueryOutcome::Answered:
      Print(plat::FormatW(L"query %s %s answered", Label(sender).c_str(), name.c_str()));
      ReplyWith(answer, reply, replySize);
      return S_OK;
    case QueryOutcome::Unknown:
      Print(plat::FormatW(L"query %s %s unknown", Label(sender).c_str(), name.c_str()));
      answer.SetWString("Error", L"Unknown Query");
      ReplyWith(answer, reply, replySize);
      return ZHF_E_NOT_AVAILABLE;
    case QueryOutcome::BadFact:
      break;
  }
  // The exact cause goes to the host's log, while the plug-in receives only the general error
  // text.
  Print(plat::FormatW(L"query %s %s refused: machine.json: %s", Label(sender).c_str(), name.c_str(),
                      error.c_str()));
  answer.SetWString("Error", L"Bad host fact");
  ReplyWith(answer, reply, replySize);
  return E_FAIL;
}

// The first match in m_stubs wins, and a stub with session 0 matches any session. An entry for one
// session must therefore stand before a session 0 entry with the same id to have effect. The
// pointer refers into m_stubs.
const Stub* Host::FindStub(const GUID& id, uint8_t session) const {
  for (const Stub& stub : m_stubs)
    if (stub.id == id && (stub.session == 0 || stub.session == session))
      return &stub;
  return nullptr;
}

// The stub's reply and result are fixed: the request is printed but does not influence them. The
// reply is a fresh heap copy, which the receiver may free without touching the stub.
HRESULT Host::AnswerFromStub(LoadedPlugin* sender, const Stub& stub, uint8_t session,
                             const KovoValueSet& request, uint8_t** reply, uint64_t* replySize) {
  Print(plat::FormatW(L"stub %s@%u <- %s cmd=%s", plat::FormatGuid(stub.id).c_str(), session,
                      Label(sender).c_str(), request.GetWString("Cmd").c_str()));
  PrintSet(request);
  ReplyWith(stub.reply, reply, replySize);
  return stub.result;
}

HRESULT Host::RegisterPowerSetting(LoadedPlugin* plugin, const GUID* setting,
                                   HANDLE* registration) {
  if (setting == nullptr)
    return E_INVALIDARG;
  {
    // A plug-in may register from a thread of its own while the host delivers an event.
    std::lock_guard<std::mutex> hold(m_propertyLock);
    plugin->powerSettings.push_back(*setting);
    // The handle is the count after the insertion, so the first registration gets 1, the second 2,
    // and none is null. It is not a handle that Windows knows.
    if (registration != nullptr)
      *registration = reinterpret_cast<HANDLE>(plugin->powerSettings.size());
  }
  Print(plat::FormatW(L"powerregister %s setting=%s", Label(plugin).c_str(),
                      plat::FormatGuid(*setting).c_str()));
  return S_OK;
}

// A notification is only logged. The raw bytes are printed before decoding, so a body that cannot
// be decoded still leaves a trace, and the result is S_OK all the same.
HRESULT Host::TakeNotification(LoadedPlugin* sender, const uint8_t* message, uint64_t size) {
  if (message == nullptr || size < kZHFHeaderSize)
    return E_INVALIDARG;
  Print(plat::FormatW(L"notify %u %s", message[2],
                      HexText(message, static_cast<size_t>(size)).c_str()));
  KovoValueSet body;
  DecodeBody(message, size, &body);
  PrintSet(body);
  (void)sender;
  return S_OK;
}

// Works in two calls: with null data, an 8-byte property sets size to 8 and returns
// ZHF_E_BUFFER_TOO_SMALL; a second call with 8 bytes of room gets the value. The type is written
// in both.
HRESULT Host::GetProperty(const wchar_t* name, uint32_t* type, void* data, uint64_t* size) {
  if (name == nullptr || size == nullptr)
    return E_INVALIDARG;
  // Held until the copy is finished, because value refers into the map and SetProperty could
  // replace it from another thread.
  std::lock_guard<std::mutex> hold(m_propertyLock);
  auto found = m_properties.find(name);
  if (found == m_properties.end())
    return ZHF_E_NOT_AVAILABLE;
  const Bytes& value = found->second.second;
  if (type != nullptr)
    *type = found->second.first;
  if (data == nullptr || *size < value.size()) {
    *size = value.size();
    return ZHF_E_BUFFER_TOO_SMALL;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!value.empty())
    std::memcpy(data, value.data(), value.size());
  *size = value.size();
  return S_OK;
}

// Replaces the type and value together, creating the property if it is new. The value is copied,
// so the caller keeps its buffer. Up to 1048576 bytes are accepted, and null data is allowed when
// size is 0.
HRESULT Host::SetProperty(const wchar_t* name, uint32_t type, const void* data, uint64_t size) {
  if (name == nullptr || (data == nullptr && size != 0) || size > (1u << 20))
    return E_INVALIDARG;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  {
    std::lock_guard<std::mutex> hold(m_propertyLock);
    m_properties[name] = {type, Bytes(bytes, bytes + size)};
  }
  Print(plat::FormatW(L"property %s type=%u size=%llu", name, type,
                      static_cast<unsigned long long>(size)));
  return S_OK;
}

// Serializes the set and leaves the header, the delivery and the reply to SendBody. If
// serialization fails, nothing is sent.
ExchangeResult Host::Send(LoadedPlugin* target, const KovoValueSet& request) {
  uint32_t size = request.GetSize();
  Bytes body(size);
  if (!request.Serialize(body.data(), &size)) {
    ExchangeResult failed;
    failed.result = E_FAIL;
    return failed;
  }
  return SendBody(target, body);
}

ExchangeResult Host::SendBody(LoadedPlugin* target, const Bytes& body) {
  ExchangeResult exchange;
  if (target == nullptr) {
    exchange.result = E_INVALIDARG;
    return exchange;
  }
  const ZHFMessageHeader header =
      MakeRequestHeader(target->session, static_cast<uint8_t>(target->session), target->id);
  Bytes message(kZHFHeaderSize);
  std::memcpy(message.data(), &header, kZHFHeaderSize);
  message.insert(message.end(), body.begin(), body.end());
  uint8_t* reply = nullptr;
  uint64_t replySize = 0;
  exchange.result = Deliver(nullptr, target, message.data(), message.size(), &reply, &replySize);
  if (reply != nullptr) {
    exchange.replied = true;
    exchange.reply.assign(reply, reply + replySize);
    std::free(reply);
  }
  Print(plat::FormatW(L"result=0x%08X reply=%s", static_cast<uint32_t>(exchange.result),
                      HexText(exchange.reply.data(), exchange.reply.size()).c_str()));
  KovoValueSet decoded;
  if (exchange.reply.size() <= INT32_MAX &&
      decoded.Deserialize(exchange.reply.data(), static_cast<int32_t>(exchange.reply.size()))) {
    if (m_replyMembers)
      PrintLines(MemberLines(decoded));
    else
      PrintSet(decoded);
  }
  return exchange;
}

}  // namespace zhfhost
