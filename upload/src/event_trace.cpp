/*
 * Writes log messages as self-describing events of Event Tracing for Windows. A log function first
 * asks traceWanted, which registers the provider on first use, then formats its text and passes it
 * through Emit to writeTraceEvent. Windows calls traceProviderCallback when sessions enable or
 * disable the provider; the level it stores in the shared ProviderState is what traceWanted
 * compares against.
 */
#include "event_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

namespace telemetrylink {
namespace {

// {6f6cf73e-1f92-5879-f220-c4c19b7e0937}
constexpr GUID kProviderGuid = {
    0x6f6cf73e, 0x1f92, 0x5879, {0xf2, 0x20, 0xc4, 0xc1, 0x9b, 0x7e, 0x09, 0x37}};
constexpr char kProviderName[] = "KovoBGTeleLnkV2";
constexpr UCHAR kTraceLoggingChannel = 11;
constexpr UCHAR kFieldUtf16String = 1;

struct ProviderState {
  REGHANDLE handle = 0;
  // The enabled level plus one: 0 while no session listens, 256 without a level limit.
  std::atomic<int> levelPlusOne{0};
  std::atomic<ULONGLONG> matchAny{0};
  std::atomic<ULONGLONG> matchAll{0};
  std::once_flag registered;
};

// Built on first use, so a log call made during the construction of other static objects finds it
// ready.
ProviderState& State() {
  static ProviderState state;
  return state;
}

// Unregisters when the library unloads, so that no callback is left pointing into it.
struct Unregistration {
  ~Unregistration() {
    if (State().handle != 0) {
      EventUnregister(State().handle);
      State().handle = 0;
    }
  }
} unregistration;

// Blobs of the self-describing form: a 16-bit size first, then NUL-terminated names.
std::vector<unsigned char> SizedBlob(const std::string& content) {
  const std::string sized = std::string(2, '\0') + content;
  std::vector<unsigned char> blob(sized.begin(), sized.end());
  // The size counts its own two bytes. The provider's name has 15 characters and a NUL, so the
  // traits blob is 2 + 16 = 18 bytes long.
  const uint16_t size = static_cast<uint16_t>(blob.size());
  std::memcpy(blob.data(), &size, 2);
  return blob;
}

std::vector<unsigned char> ProviderTraits() {
  return SizedBlob(std::string(kProviderName, sizeof(kProviderName)));
}

std::vector<unsigned char> EventMetadata() {
  // No tags, the event's name, then the one field "wstr", a UTF-16 text.
  std::string content(1, '\0');
  // sizeof includes the terminating NUL that the format needs, as does the 5 for "wstr". The whole
  // blob comes to 2 + 1 + 16 + 5 + 1 = 25 bytes.
  content.append(kProviderName, sizeof(kProviderName));
  content.append("wstr", 5);
  content.push_back(static_cast<char>(kFieldUtf16String));
  return SizedBlob(content);
}

void EnsureRegistered() {
  // A failed registration is not tried again, since call_once counts a normal return as done.
  // EventRegister may run the callback before it returns, so the callback must not log: it would
  // enter this call_once again and hang.
  std::call_once(State().registered, registerTraceProvider);
}

void Emit(UCHAR level, const std::wstring& text) {
  // Asked again because the session may have ended while the text was being formatted.
  if (!traceWanted(level))
    return;
  writeTraceEvent(level, plat::ToUtf16(text));
}

std::string FormatNarrowArgs(const char* format, va_list args) {
  std::string text;
  // A message that cannot be formatted is still written, as an empty text.
  if (!plat::FormatNarrow(&text, format, args))
    text.clear();
  return text;
}

std::wstring FormatWideArgs(const wchar_t* format, va_list args) {
  std::wstring text;
  if (!plat::FormatWide(&text, format, args))
    text.clear();
  return text;
}

}  // namespace

void registerTraceProvider() {
  ProviderState& state = State();
  REGHANDLE handle = 0;
  // The state's address goes along as the callback's context, which works even before the handle
  // is stored.
  if (EventRegister(&kProviderGuid, traceProviderCallback, &state, &handle) != ERROR_SUCCESS) {
    // With 0 here traceWanted is false for every level, so later messages are dropped before they
    // are formatted.
    state.levelPlusOne = 0;
    return;
  }
  state.handle = handle;
  std::vector<unsigned char> traits = ProviderTraits();
  EventSetInformation(handle, EventProviderSetTraits, traits.data(),
                      static_cast<ULONG>(traits.size()));
}

// Control codes other than enable and disable leave the stored settings as they are.
void WINAPI traceProviderCallback(const GUID*, ULONG isEnabled, UCHAR level,
                                  ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                                  PEVENT_FILTER_DESCRIPTOR, PVOID callbackContext) {
  auto* state = static_cast<ProviderState*>(callbackContext);
  if (isEnabled == EVENT_CONTROL_CODE_DISABLE_PROVIDER) {
    state->levelPlusOne = 0;
  } else if (isEnabled == EVENT_CONTROL_CODE_ENABLE_PROVIDER) {
    // A session at level 1 stores 2, so critical events pass (2 > 1) and verbose ones do not (2 >
    // 5 fails). Level 0 means no limit, and 256 exceeds the highest UCHAR level.
    state->levelPlusOne = level == 0 ? 256 : level + 1;
    state->matchAny = matchAnyKeyword;
    state->matchAll = matchAllKeyword;
  }
}

bool traceWanted(UCHAR level) {
  EnsureRegistered();
  return State().levelPlusOne.load() > level;
}

void writeTraceEvent(UCHAR level, const std::u16string& text) {
  ProviderState& state = State();
  if (state.handle == 0)
    return;
  static const std::vector<unsigned char> traits = ProviderTraits();
  static const std::vector<unsigned char> metadata = EventMetadata();
  EVENT_DESCRIPTOR descriptor{};
  descriptor.Level = level;
  descriptor.Channel = kTraceLoggingChannel;
  // The order is fixed by the self-describing form: provider traits, event metadata, then the
  // field's value. The descriptors hold bare pointers, so the three buffers have to live until
  // EventWriteTransfer returns.
  EVENT_DATA_DESCRIPTOR data[3] = {};
  data[0].Ptr = reinterpret_cast<uintptr_t>(traits.data());
  data[0].Size = static_cast<ULONG>(traits.size());
  data[0].Type = EVENT_DATA_DESCRIPTOR_TYPE_PROVIDER_METADATA;
  data[1].Ptr = reinterpret_cast<uintptr_t>(metadata.data());
  data[1].Size = static_cast<ULONG>(metadata.size());
  data[1].Type = EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA;
  // UTF-16LE with its terminating NUL.
  std::string bytes;
  bytes.reserve((text.size() + 1) * 2);
  // The low byte goes first: U+00E9 becomes E9 00. A text of two units takes (2 + 1) * 2 = 6 bytes
  // with its NUL.
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  bytes.append(2, '\0');
  data[2].Ptr = reinterpret_cast<uintptr_t>(bytes.data());
  data[2].Size = static_cast<ULONG>(bytes.size());
  EventWriteTransfer(state.handle, &descriptor, nullptr, nullptr, 3, data);
}

// The message is formatted only when a session would receive it: the upload body that the
// transport logs runs to megabytes.
void traceVerbose(std::string format, ...) {
  if (!traceWanted(kTraceVerbose))
    return;
  va_list args;
  // The format is a parameter by value because va_start must not be given a reference.
  va_start(args, format);
  const std::string text = FormatNarrowArgs(format.c_str(), args);
  va_end(args);
  // The formatted bytes are taken as UTF-8, so narrow arguments should be UTF-8 too.
  Emit(kTraceVerbose, plat::FromUtf8(text));
}

void traceCritical(std::string format, ...) {
  if (!traceWanted(kTraceCritical))
    return;
  va_list args;
  va_start(args, format);
  const std::string text = FormatNarrowArgs(format.c_str(), args);
  va_end(args);
  Emit(kTraceCritical, plat::FromUtf8(text));
}

// The wide versions differ in the formatting step alone; their text reaches Emit without the
// conversion from UTF-8.
void traceVerboseW(std::wstring format, ...) {
  if (!traceWanted(kTraceVerbose))
    return;
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatWideArgs(format.c_str(), args);
  va_end(args);
  Emit(kTraceVerbose, text);
}

void traceCriticalW(std::wstring format, ...) {
  if (!traceWanted(kTraceCritical))
    return;
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatWideArgs(format.c_str(), args);
  va_end(args);
  Emit(kTraceCritical, text);
}

}  // namespace telemetrylink
