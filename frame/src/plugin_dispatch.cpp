// Incoming messages: the header is read, the body decoded, a request dispatched by its "Cmd"
// through the command table and the response encoded into a reply buffer for the host.
#include <cstdlib>
#include <cstring>
#include <exception>

#include "frame/base_zhf_plugin.h"
#include "frame/zhf_message_header.h"
#include "plat/text.h"

HRESULT BaseZHFPlugin::OnMessage(IZHFLibrary* sender, const uint8_t* message, uint64_t size,
                                 uint8_t** reply, uint64_t* replySize) {
  // The size - 32 of the body would wrap for anything shorter than the header.
  if (message == nullptr || size < kZHFHeaderSize)
    return E_INVALIDARG;
  try {
    const uint8_t kind = message[0];
    const uint8_t source = message[1];
    if (kind != static_cast<uint8_t>(ZHFMessageKind::Request) &&
        kind != static_cast<uint8_t>(ZHFMessageKind::Notification))
      return ZHF_E_NOT_AVAILABLE;
    if (kind == static_cast<uint8_t>(ZHFMessageKind::Request) &&
        (reply == nullptr || replySize == nullptr))
      return E_INVALIDARG;

    KovoValueSet request;
    const uint64_t bodySize = size - kZHFHeaderSize;
    // A body that does not decode leaves the request empty; it is processed all the same and so
    // ends as an unknown command.
    if (bodySize <= INT32_MAX)
      request.Deserialize(message + kZHFHeaderSize, static_cast<int32_t>(bodySize));

    if (kind == static_cast<uint8_t>(ZHFMessageKind::Notification)) {
      OnNotify(source, &request);
      return S_OK;
    }
    return DispatchRequest(sender, &request, reply, replySize);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT BaseZHFPlugin::DispatchRequest(IZHFLibrary* sender, KovoValueSet* request, uint8_t** reply,
                                       uint64_t* replySize) {
  KovoValueSet response;
  const HRESULT result = ProcessRequest(sender, request, &response);
  uint32_t encodedSize = response.GetSize();
  // The host frees the reply with free(); a real block even for an empty response.
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(encodedSize != 0 ? encodedSize : 1));
  if (buffer == nullptr)
    return E_OUTOFMEMORY;
  if (!response.Serialize(buffer, &encodedSize)) {
    std::free(buffer);
    LogText(2, L"[OnMessage] the response could not be encoded");
    return E_FAIL;
  }
  *reply = buffer;
  *replySize = encodedSize;
  return result;
}

HRESULT BaseZHFPlugin::ProcessRequest(IZHFLibrary* from, KovoValueSet* request,
                                      KovoValueSet* response) {
  if (request == nullptr || response == nullptr)
    return E_INVALIDARG;
  const std::wstring command = request->GetWString("Cmd");
  Log(6, L"ProcessRequest, Cmd:%s", command.c_str());
  auto found = m_commands.find(command);
  if (found == m_commands.end()) {
    response->SetWString("Error", L"Unknown Command");
    return ZHF_E_BAD_REQUEST;
  }
  try {
    return found->second(from, request, response);
  } catch (const std::exception& error) {
    Log(2, L"[ProcessRequest] %s: %s", command.c_str(), plat::FromUtf8(error.what()).c_str());
    return E_FAIL;
  }
}

HRESULT BaseZHFPlugin::OnNotify(uint8_t, KovoValueSet*) {
  return S_OK;
}
