// The host stand-in: loads plug-in files, hands them the five callbacks, drives their life cycle
// and events, routes requests between them (the "SendRequest" relay between the two instances
// included), answers "Query." requests from the machine's host settings, and prints every
// request, reply, notification, toast and log line through its output.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

// A plug-in identity that is not loaded, answered with a fixed result and reply.
struct Stub {
  GUID id{};
  uint8_t session = 0;  // 0: either instance
  HRESULT result = 0;
  KovoValueSet reply;
};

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
  // printed reason (also in `failure` when given) when the file is missing, is a folder, does not
  // load or lacks the exports.
  bool Load(const std::wstring& file, ZHFSession session, std::wstring* failure = nullptr);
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
  // The export OnUninstall of every loaded file that has one, once per file, as the host's
  // uninstaller calls it; each report line prints as "uninstall <text>".
  void OnUninstall();
  // Events, to every plug-in that answers the event interface. `session` 0 means both instances.
  void UWPConnectionChange(int connected);
  // `sessionId` is the Windows session the event is about; the plug-ins' slot does not carry it.
  void SessionChange(uint32_t event, uint8_t session = 0, uint32_t sessionId = 1);
  void DeviceChange(uint32_t event);
  void WindowsMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
  // PBT_POWERSETTINGCHANGE with the setting's record, to the plug-ins that registered for it
  // through the host's power-setting registration function.
  void PowerSettingChange(const GUID& setting, const Bytes& data);
  void ServiceMessage(uint32_t message, uint32_t event, KovoValueSet* data);
  void GlimMessage(const ZHFGlimMessage& message);
  void QLSMessage(uint32_t code, const std::wstring& text);
  void CollectDiagnostics(const std::wstring& folder);

  // Requests to `stub.id` are answered by the stub while no loaded plug-in has that identity.
  void AddStub(Stub stub);
  // Waits until a line containing `text` is printed after the line that ended the previous wait;
  // false when `milliseconds` of real time pass first.
  bool WaitFor(const std::wstring& text, uint32_t milliseconds);

  // A request from the front end: the header written by the host, then the body.
  ExchangeResult Send(LoadedPlugin* target, const KovoValueSet& request);
  ExchangeResult SendBody(LoadedPlugin* target, const Bytes& body);

  // Everything printed so far is also kept, for tests. Plug-in threads print too: a copy.
  std::vector<std::wstring> Printed() const;
  // From now on a printed line is kept only when it holds one of `texts` (none: no line is
  // kept), so that a host which runs for long holds only the lines that a later wait can find.
  void KeepOnlyLinesWith(std::vector<std::wstring> texts);
  // One line, or a whole set, kept together even when other threads print at the same time.
  void Print(const std::wstring& line);
  void PrintSet(const KovoValueSet& set);
  void PrintLines(const std::vector<std::wstring>& lines);
  // With `on`, the reply of each request sent prints as its member lines (MemberLines) in place
  // of its readable text.
  void SetReplyMembers(bool on) { m_replyMembers = on; }

  // Routing, called from the plug-ins' callbacks.
  HRESULT RouteRequest(LoadedPlugin* sender, const GUID* destination, const uint8_t* message,
                       uint64_t size, uint8_t** reply, uint64_t* replySize);
  HRESULT TakeNotification(LoadedPlugin* sender, const uint8_t* message, uint64_t size);
  HRESULT GetProperty(const wchar_t* name, uint32_t* type, void* data, uint64_t* size);
  HRESULT SetProperty(const wchar_t* name, uint32_t type, const void* data, uint64_t size);
  HRESULT RegisterPowerSetting(LoadedPlugin* plugin, const GUID* setting, HANDLE* registration);

 private:
  HRESULT Deliver(LoadedPlugin* sender, LoadedPlugin* target, const uint8_t* message, uint64_t size,
                  uint8_t** reply, uint64_t* replySize);
  HRESULT Relay(LoadedPlugin* sender, const KovoValueSet& wrapper, uint8_t** reply,
                uint64_t* replySize);
  HRESULT AnswerQuery(LoadedPlugin* sender, const std::wstring& name, uint8_t** reply,
                      uint64_t* replySize);
  LoadedPlugin* FindById(const GUID& id, uint8_t session) const;
  const Stub* FindStub(const GUID& id, uint8_t session) const;
  HRESULT AnswerFromStub(LoadedPlugin* sender, const Stub& stub, uint8_t session,
                         const KovoValueSet& request, uint8_t** reply, uint64_t* replySize);
  void ForEach(const wchar_t* action, HRESULT (IZHFPlugin::*slot)());
  void PrintLocked(const std::wstring& line);

  Output m_output;
  std::vector<std::unique_ptr<LoadedPlugin>> m_plugins;
  std::vector<Stub> m_stubs;
  mutable std::mutex m_printLock;
  std::condition_variable m_printedLine;
  std::vector<std::wstring> m_printed;
  size_t m_waitedUpTo = 0;
  bool m_replyMembers = false;
  bool m_keepSome = false;
  std::vector<std::wstring> m_keptTexts;
  std::mutex m_propertyLock;
  std::map<std::wstring, std::pair<uint32_t, Bytes>> m_properties;
};

// The hex text of bytes, two lower-case digits each, no separators.
std::wstring HexText(const uint8_t* data, size_t size);
// Hex digits (blanks allowed between pairs) to bytes; false on anything else.
bool ParseHex(const std::wstring& text, Bytes* bytes);
// A set's members, one line each in key order: "member KEY=VALUE", a child set's members under
// dotted keys ("member Status.FanMode=3", none for an empty child). Numbers and Bool (0/1) in
// decimal, a Double in the shortest digits that read back the same, an Array in hex, a String as
// UTF-8 with \\, \n, \r and \t for a backslash, a line break, a carriage return and a tab.
std::vector<std::wstring> MemberLines(const KovoValueSet& set);
// KEY=T:VALUE words to a request set (see README.md); false with a reason on a bad word.
bool ParseRequestWords(const std::wstring& words, KovoValueSet* request, std::wstring* error);
// One value of a request word's type letter into `set`; false with a reason when it does not fit.
bool StoreRequestValue(KovoValueSet* set, const std::string& key, wchar_t type,
                       const std::wstring& value, std::wstring* error);

enum class QueryOutcome { Answered, Unknown, BadFact };
// The "Query." answer for `name` from the machine's host facts; BadFact with the member and the
// reason when the description holds a value that does not fit the answer's type.
QueryOutcome QueryAnswer(const std::wstring& name, KovoValueSet* answer,
                         std::wstring* error = nullptr);
// Every host fact of the machine checked against its type; false with the member and reason.
bool CheckHostFacts(std::wstring* error);

// The console program: runs the actions of the command line in order and returns its exit code:
// 0, 1 when a plug-in or the machine could not be used, 2 for a bad command line, 3 when a
// --wait-for ran out of time. Usage and errors go to `errors` (to `output` when not given).
int RunCommandLine(const std::vector<std::wstring>& arguments, Output output,
                   Output errors = nullptr);

}  // namespace zhfhost
