// The send side: requests to plug-ins and the host (wrapped for the other session), "Query."
// requests, notifications, toasts and host properties.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frame/base_zhf_plugin.h"
#include "frame/zhf_identities.h"
#include "frame/zhf_message_header.h"

namespace {

struct FreeDeleter {
  void operator()(uint8_t* block) const { std::free(block); }
};
using MallocBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Header followed by the encoded set, in one malloc'd block; empty when the set cannot be
// encoded, so a failure is never sent as if it were a message.
MallocBuffer FrameMessage(const ZHFMessageHeader& header, const KovoValueSet& body,
                          uint64_t* messageSize) {
  uint32_t bodySize = body.GetSize();
  // UINT32_MAX is the size that marks a set as not encodable; it has to be caught before the
  // header size is added to it for the allocation.
  if (bodySize == UINT32_MAX)
    return nullptr;
  MallocBuffer buffer(static_cast<uint8_t*>(std::malloc(kZHFHeaderSize + bodySize)));
  if (!buffer)
    return nullptr;
  std::memcpy(buffer.get(), &header, kZHFHeaderSize);
  // bodySize goes in by address and is read again for the total, so the message size follows a
  // length that Serialize writes back.
  if (!body.Serialize(buffer.get() + kZHFHeaderSize, &bodySize))
    return nullptr;
  *messageSize = kZHFHeaderSize + bodySize;
  return buffer;
}

}  // namespace

HRESULT BaseZHFPlugin::SendRequest(const GUID* destination, KovoValueSet* request,
                                   KovoValueSet* response, uint8_t targetSession) {
  // A local copy keeps the function and its context together from the test to the call, even if
  // the setter is called in between on the way through other code.
  const ZHFCallbackPair<ZHFSendRequestCallback> send = m_sendRequest;
  if (!send)
    return ZHF_E_NOT_AVAILABLE;
  if (destination == nullptr)
    return E_INVALIDARG;
  try {
    const KovoValueSet empty;
    const KovoValueSet& inner = request != nullptr ? *request : empty;
    // Decides the form of the message: the caller's set goes out as it is within the own session
    // and inside the relay wrapper otherwise.
    const bool sameSession = targetSession == static_cast<uint8_t>(m_session);

    KovoValueSet wrapper;
    if (!sameSession) {
      // The destination lives in the other instance: the host's relay forwards the wrapper.
      wrapper.SetWString("Cmd", L"SendRequest");
      // The wrapper nests two sets named "Request": the outer one holds the address (PID and
      // Destination), the inner one a copy of the caller's request, so the caller's set is not
      // changed.
      KovoValueSet* relay = wrapper.CreateChild("Request");
      relay->SetArray("PID", destination, sizeof(GUID));
      relay->SetUInt("Destination", targetSession);
      relay->CreateChild("Request")->CopyFrom(inner);
    }
    // A wrapped message is addressed to the relay, while the real destination travels in "PID";
    // the target session is the requested one in both forms.
    const ZHFMessageHeader header =
        MakeRequestHeader(m_session, targetSession, sameSession ? *destination : ServiceRelayId);
    uint64_t messageSize = 0;
    MallocBuffer message = FrameMessage(header, sameSession ? inner : wrapper, &messageSize);
    if (!message) {
      LogText(2, L"[SendRequest] the request could not be encoded");
      return E_FAIL;
    }

    uint8_t* rawReply = nullptr;
    uint64_t replySize = 0;
    // Points at the destination inside the message, so the host sees the relay's id for a wrapped
    // request, not the caller's GUID. It is valid only while message lives.
    const GUID* headerDestination =
        reinterpret_cast<const GUID*>(message.get() + offsetof(ZHFMessageHeader, destination));
    const HRESULT result = send.function(send.context, this, headerDestination, message.get(),
                                         messageSize, &rawReply, &replySize);
    // Takes ownership at once, so the reply is freed on every path, also when response is null or
    // decoding throws. The host must therefore allocate it with malloc.
    MallocBuffer reply(rawReply);
    // A null reply with a size is no reply at all.
    if (replySize != 0 && reply && response != nullptr) {
      // Deserialize takes a signed 32-bit size; a larger reply counts as undecodable instead of
      // being narrowed.
      const bool decoded = replySize <= INT32_MAX &&
                           response->Deserialize(reply.get(), static_cast<int32_t>(replySize));
      if (!decoded) {
        // Removes whatever was decoded before the failure, so the caller does not act on half a
        // reply.
        response->Clear();
        LogText(2, L"[SendRequest] the reply could not be decoded");
      }
    }
    // This is the host's own result, even when the reply could not be decoded; the caller can get
    // a success code with an empty response and has to check the values it needs.
    return result;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT BaseZHFPlugin::SendRequestLocal(const GUID* destination, KovoValueSet* request,
                                        KovoValueSet* response) {
  // With the own session as target, SendRequest does not build the wrapper.
  return SendRequest(destination, request, response, static_cast<uint8_t>(m_session));
}

HRESULT BaseZHFPlugin::Query(const wchar_t* name, KovoValueSet* request, KovoValueSet* response) {
  if (name == nullptr)
    return ZHF_E_NOT_AVAILABLE;
  try {
    KovoValueSet query;
    // The name becomes part of the command: "UWPInfo" is sent as "Query.UWPInfo" to the relay of
    // the own session.
    query.SetWString("Cmd", std::wstring(L"Query.") + name);
    // Created even when there are no arguments, so the receiver finds a "Request" child in either
    // case.
    KovoValueSet* arguments = query.CreateChild("Request");
    if (request != nullptr)
      arguments->CopyFrom(*request);
    return SendRequest(&ServiceRelayId, &query, response, static_cast<uint8_t>(m_session));
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT BaseZHFPlugin::QueryNoArgs(const wchar_t* name, KovoValueSet* response) {
  KovoValueSet empty;
  return Query(name, &empty, response);
}

HRESULT BaseZHFPlugin::SendNotification(uint8_t target, KovoValueSet* notification) {
  const ZHFCallbackPair<ZHFSendNotificationCallback> send = m_sendNotification;
  if (!send)
    return ZHF_E_NOT_AVAILABLE;
  try {
    const KovoValueSet empty;
    uint64_t messageSize = 0;
    MallocBuffer message =
        FrameMessage(MakeNotificationHeader(target),
                     notification != nullptr ? *notification : empty, &messageSize);
    if (!message) {
      LogText(2, L"[SendNotification] the notification could not be encoded");
      return E_FAIL;
    }
    // There is no reply to collect or free; the host's result is passed on, and the message is
    // released when this returns.
    return send.function(send.context, this, message.get(), messageSize);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT BaseZHFPlugin::SendToast(const wchar_t* title, const wchar_t* content,
                                 const wchar_t* logo) {
  try {
    KovoValueSet toast;
    toast.SetWString("Cmd", L"Toast");
    KovoValueSet* fields = toast.CreateChild("Request");
    // A null text is sent as an empty one, so the three fields are present in each toast.
    fields->SetWString("ToastTitle", title != nullptr ? title : L"");
    fields->SetWString("ToastContent", content != nullptr ? content : L"");
    fields->SetWString("ToastLogo", logo != nullptr ? logo : L"");
    KovoValueSet discarded;
    return SendRequest(&ServiceRelayId, &toast, &discarded, static_cast<uint8_t>(m_session));
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT BaseZHFPlugin::SendDefaultToast(const wchar_t* title, const wchar_t* content) {
  return SendToast(title, content, kDefaultToastLogo);
}

HRESULT BaseZHFPlugin::GetHostProperty(const wchar_t* name, uint32_t* type, void* data,
                                       uint64_t* size) {
  const ZHFCallbackPair<ZHFGetPropertyCallback> get = m_getProperty;
  if (!get)
    return ZHF_E_NOT_AVAILABLE;
  // The name, type, data and size go to the host unchecked; what null or a short buffer means is
  // up to the callback.
  return get.function(get.context, this, name, type, data, size);
}

HRESULT BaseZHFPlugin::SetHostProperty(const wchar_t* name, uint32_t type, const void* data,
                                       uint64_t size) {
  const ZHFCallbackPair<ZHFSetPropertyCallback> set = m_setProperty;
  if (!set)
    return ZHF_E_NOT_AVAILABLE;
  return set.function(set.context, this, name, type, data, size);
}
