// The host stand-in: loads plug-in files, hands them the five callbacks, drives their life cycle
// and events, routes requests between them (the "SendRequest" relay between the two instances
// included), answers "Query." requests from the machine's host settings, and prints every
// request, reply, notification, toast and log line through its output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/kovo_value_set.h"
#include "frame/zhf_interfaces.h"
#include "frame/zhf_types.h"

namespace zhfhost {

using Bytes = std::vector<uint8_t>;
// Receives one printed line at a time, without its line break.
using Output = std::function<void(const std::wstring& line)>;

struct LoadedPlugin;

struct ExchangeResult {
  HRESULT result = 0;
  Bytes reply;
  bool replied = false;
};

class Host {
 public:
  explicit Host(Output output);
  ~Host();  // releases every plug-in and frees its file
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // `file` is a Windows path, or a host path (taken as a path of the Z: drive). False with a
  // printed reason when the file does not load or lacks the exports.
  bool Load(const std::wstring& file, ZHFSession session);
  size_t Count() const { return m_plugins.size(); }

  // "Name" (file name without extension) or "{GUID}", optionally followed by "@service" or
  // "@user"; without an instance the first match. Null when there is none.
  LoadedPlugin* Find(const std::wstring& spec) const;
  LoadedPlugin* Last() const;
  std::wstring Label(const LoadedPlugin* plugin) const;
  GUID Identity(const LoadedPlugin* plugin) const;
  IZHFPlugin* Interface(const LoadedPlugin* plugin) const;

  // Life cycle, over every plug-in in load order.
  void Initialize();
  void Start();
  void Stop();
  void Uninitialize();
  void Uninstall();
  // Events, to every plug-in that answers the event interface.
  void UWPConnectionChange(int connected);
  void SessionChange(uint32_t event);
  void PowerSettingChange(uint32_t event, const GUID& setting, const Bytes& data);
  void ServiceMessage(uint32_t message, uint32_t event, KovoValueSet* data);

  // A request from the front end: the header written by the host, then the body.
  ExchangeResult Send(LoadedPlugin* target, const KovoValueSet& request);
  ExchangeResult SendBody(LoadedPlugin* target, const Bytes& body);

  // Everything printed so far is also kept, for tests.
  const std::vector<std::wstring>& Printed() const { return m_printed; }
  void Print(const std::wstring& line);
  void PrintSet(const KovoValueSet& set);

  // Routing, called from the plug-ins' callbacks.
  HRESULT RouteRequest(LoadedPlugin* sender, const GUID* destination, const uint8_t* message,
                       uint64_t size, uint8_t** reply, uint64_t* replySize);
  HRESULT TakeNotification(LoadedPlugin* sender, const uint8_t* message, uint64_t size);
  HRESULT GetProperty(const wchar_t* name, uint32_t* type, void* data, uint64_t* size);
  HRESULT SetProperty(const wchar_t* name, uint32_t type, const void* data, uint64_t size);

 private:
  HRESULT Deliver(LoadedPlugin* sender, LoadedPlugin* target, const uint8_t* message, uint64_t size,
                  uint8_t** reply, uint64_t* replySize);
  HRESULT Relay(LoadedPlugin* sender, const KovoValueSet& wrapper, uint8_t** reply,
                uint64_t* replySize);
  HRESULT AnswerQuery(LoadedPlugin* sender, const std::wstring& name, uint8_t** reply,
                      uint64_t* replySize);
  LoadedPlugin* FindById(const GUID& id, uint8_t session) const;
  void ForEach(const wchar_t* action, HRESULT (IZHFPlugin::*slot)());

  Output m_output;
  std::vector<std::unique_ptr<LoadedPlugin>> m_plugins;
  std::vector<std::wstring> m_printed;
  std::map<std::wstring, std::pair<uint32_t, Bytes>> m_properties;
  int m_depth = 0;
};

// The hex text of bytes, two lower-case digits each, no separators.
std::wstring HexText(const uint8_t* data, size_t size);
// Hex digits (blanks allowed between pairs) to bytes; false on anything else.
bool ParseHex(const std::wstring& text, Bytes* bytes);
// KEY=T:VALUE words to a request set (see README.md); false with a reason on a bad word.
bool ParseRequestWords(const std::wstring& words, KovoValueSet* request, std::wstring* error);
// The "Query." answer for `name` from the machine's host settings; false when it has none.
bool QueryAnswer(const std::wstring& name, KovoValueSet* answer);

// The console program: runs the actions of the command line in order and returns its exit code.
int RunCommandLine(const std::vector<std::wstring>& arguments, Output output);

}  // namespace zhfhost
