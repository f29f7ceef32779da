// Provider registrations of this process. One watcher thread follows the machine's session files
// while any provider is registered, and tells each registration of a change through its enable
// callback; callbacks and EventUnregister are serialised, so none runs after unregistration.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "plat/machine.h"
#include "plat/text.h"
#include "plat/trace_session.h"
#include "trace_sessions.h"
#include "win32/tracing.h"

namespace plat::tracing {
namespace {

// Upper limit for the summed sizes of all descriptors of one event, metadata included.
constexpr size_t kMaxEventData = 65'535;

// One EventRegister call. The state is what the callback was last told, and the name stays empty
// until EventSetInformation supplies one; both are read and written under the registry's lock.
struct Registration {
  GUID provider{};
  PENABLECALLBACK callback = nullptr;
  PVOID context = nullptr;
  SessionState state;
  std::string providerName;
};

struct Registry {
  // Held while callbacks run and while registrations come and go; recursive, so a callback may
  // write events or unregister.
  std::recursive_mutex mutex;
  std::map<REGHANDLE, std::shared_ptr<Registration>> registrations;
  // Handles count up from 1 and are not reused, so 0 is not handed out and a stale handle finds
  // nothing.
  REGHANDLE next = 1;
  // Whether this thread is joinable is what tells StartWatcher and StopWatcher that a watcher
  // exists.
  std::thread watcher;
  int wakeFd = -1;
};

Registry& TheRegistry() {
  // Allocated once and not destroyed, because the watcher may still use it while the process
  // exits, and destroying a joinable std::thread would end the process through std::terminate.
  static Registry* registry = new Registry;
  return *registry;
}

void Tell(Registration& registration, const SessionState& state) {
  // Stored before the callback runs, so events that the callback itself writes are already judged
  // by the new state.
  registration.state = state;
  if (registration.callback == nullptr)
    return;
  registration.callback(
      &registration.provider,
      state.enabled ? EVENT_CONTROL_CODE_ENABLE_PROVIDER : EVENT_CONTROL_CODE_DISABLE_PROVIDER,
      state.level, state.matchAny, state.matchAll, nullptr, registration.context);
}

// Reads the session of each provider anew instead of working out which file changed. Comparing
// with the stored state keeps an unrelated change, or a second scan, from repeating a callback.
void Rescan() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  for (auto& [handle, registration] : registry.registrations) {
    const SessionState state = ReadSession(registration->provider);
    if (!(state == registration->state))
      Tell(*registration, state);
  }
}

void Watch(int wakeFd, std::string folder) {
  const int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify < 0)
    return;
  // The folder is made below the machine root, never the root itself: a root removed before this
  // thread got going (a test's temporary machine) stays removed.
  std::error_code error;
  const std::filesystem::path sessions(folder);
  if (std::filesystem::is_directory(sessions.parent_path().parent_path(), error)) {
    std::filesystem::create_directory(sessions.parent_path(), error);
    std::filesystem::create_directory(sessions, error);
  }
  inotify_add_watch(notify, folder.c_str(),
                    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE);
  // A session that started between the registration's first look and the watch is seen here.
  Rescan();
  for (;;) {
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {notify, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR)
      break;
    if ((fds[0].revents & POLLIN) != 0)
      break;
    if ((fds[1].revents & POLLIN) != 0) {
      char buffer[4096];
      while (read(notify, buffer, sizeof(buffer)) > 0) {
      }
      Rescan();
    }
  }
  close(notify);
}

// Called with the registry's lock held.
void StartWatcher(Registry& registry) {
  if (registry.watcher.joinable())
    return;
  // Without a folder or an eventfd, registration still succeeds but has no watcher; the next
  // EventRegister tries again.
  const std::string folder = SessionsFolder();
  if (folder.empty())
    return;
  registry.wakeFd = eventfd(0, EFD_CLOEXEC);
  if (registry.wakeFd < 0)
    return;
  registry.watcher = std::thread(Watch, registry.wakeFd, folder);
}

// Expects the lock to be held and returns with it held, but may release it in between, so the
// caller must not rely on what it read from the registry before the call.
void StopWatcher(Registry& registry, std::unique_lock<std::recursive_mutex>& lock) {
  if (!registry.watcher.joinable())
    return;
  // An eventfd takes an 8-byte count. The watcher does not read it back, so the descriptor stays
  // readable and the request cannot be missed, even if the watcher is busy in a scan.
  const uint64_t one = 1;
  (void)!write(registry.wakeFd, &one, sizeof(one));
  // Both are moved out of the registry before the lock is released. Another thread that registers
  // during the join then finds no joinable watcher and starts its own, with its own descriptor.
  std::thread watcher = std::move(registry.watcher);
  const int wakeFd = registry.wakeFd;
  registry.wakeFd = -1;
  // The last unregistration came from a callback on the watcher's own thread, which cannot join
  // itself. It ends by itself once the callback returns and the loop polls the descriptor again,
  // so the descriptor must stay open here.
  if (watcher.get_id() == std::this_thread::get_id()) {
    watcher.detach();
    return;
  }
  // The watcher may be waiting for the lock to run a callback.
  lock.unlock();
  // Closing the descriptor has to wait for the join, since the watcher polls it until it ends.
  watcher.join();
  lock.lock();
  close(wakeFd);
}

// Returns shared ownership, so the registration stays alive for the caller even if another thread
// unregisters it meanwhile. Its changeable fields still need the lock. An unknown handle gives
// null.
std::shared_ptr<Registration> Find(REGHANDLE handle) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const auto it = registry.registrations.find(handle);
  return it == registry.registrations.end() ? nullptr : it->second;
}

// Reads a NUL-terminated text from metadata; advances past the NUL.
bool ReadName(const unsigned char* data, size_t size, size_t* offset, std::string* name) {
  // The offset must not exceed the size, or the subtraction would wrap. At offset == size nothing
  // is searched and the name counts as missing.
  const void* end = std::memchr(data + *offset, 0, size - *offset);
  if (end == nullptr)
    return false;
  const size_t length = static_cast<const unsigned char*>(end) - (data + *offset);
  name->assign(reinterpret_cast<const char*>(data + *offset), length);
  *offset += length + 1;
  return true;
}

// Name and type of one field, matched by position with the event's data descriptors.
struct FieldShape {
  std::string name;
  UCHAR inType = 0;
};

// Metadata of an event: its size word, tag bytes, its name, then each field's name and type.
bool ParseEventMetadata(const unsigned char* data, size_t size, std::string* eventName,
                        std::vector<FieldShape>* fields) {
  if (size < 3)
    return false;
  // Skips the size word. As an example, two size bytes, tag 00, "Ev" NUL, "n" NUL and a type byte
  // make 9 bytes: the event name starts at 3, the field name at 6 and the type is at 8.
  size_t offset = 2;
  // Each tag byte with the chain flag set announces another one, so the byte without it is the
  // last; the increment after the loop steps over that one.
  while (offset < size && (data[offset] & TRACE_FIELD_CHAIN_FLAG) != 0)
    ++offset;
  ++offset;
  if (offset > size || !ReadName(data, size, &offset, eventName))
    return false;
  while (offset < size) {
    FieldShape field;
    if (!ReadName(data, size, &offset, &field.name) || offset >= size)
      return false;
    field.inType = data[offset++];
    // The flag on the type says that extension bytes follow, chained like the tags. They are
    // skipped, and the flag is cleared so that FieldValue sees the bare type.
    if ((field.inType & TRACE_FIELD_CHAIN_FLAG) != 0) {
      while (offset < size && (data[offset] & TRACE_FIELD_CHAIN_FLAG) != 0)
        ++offset;
      ++offset;
      field.inType &= static_cast<UCHAR>(~TRACE_FIELD_CHAIN_FLAG);
    }
    fields->push_back(field);
  }
  return true;
}

// Two lower-case digits per byte, high half first: 0A FF becomes "0aff".
std::string Hex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

// Turns one data item into JSON. Strings end at the first NUL or at the item's size, so a missing
// terminator is no problem. Integers are copied out because the data may be unaligned, and one
// whose size does not fit its type falls through to hex, as do types without a case here.
nlohmann::json FieldValue(UCHAR inType, const unsigned char* data, size_t size) {
  switch (inType) {
    case TRACE_FIELD_IN_UNICODESTRING: {
      size_t units = size / 2;
      const auto* bytes = data;
      for (size_t i = 0; i < units; ++i) {
        if (bytes[2 * i] == 0 && bytes[2 * i + 1] == 0) {
          units = i;
          break;
        }
      }
      return ToUtf8(FromUtf16LE(data, units * 2));
    }
    case TRACE_FIELD_IN_ANSISTRING:
      return std::string(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
    case TRACE_FIELD_IN_INT32:
      if (size == 4) {
        int32_t value;
        std::memcpy(&value, data, 4);
        return value;
      }
      break;
    case TRACE_FIELD_IN_UINT32:
      if (size == 4) {
        uint32_t value;
        std::memcpy(&value, data, 4);
        return value;
      }
      break;
    case TRACE_FIELD_IN_INT64:
      if (size == 8) {
        int64_t value;
        std::memcpy(&value, data, 8);
        return value;
      }
      break;
    case TRACE_FIELD_IN_UINT64:
      if (size == 8) {
        uint64_t value;
        std::memcpy(&value, data, 8);
        return value;
      }
      break;
    default:
      break;
  }
  return Hex(data, size);
}

// Level 0 in the session lets all levels through; otherwise higher numbers are dropped, so a
// session at 3 refuses an event at 4. Keywords are tested only when both the event and matchAny
// have some. With matchAny 6 and matchAll 2, keyword 3 passes, but 4 fails because it lacks bit 2.
bool Listens(const SessionState& state, const EVENT_DESCRIPTOR& descriptor) {
  if (!state.enabled)
    return false;
  if (state.level != 0 && descriptor.Level > state.level)
    return false;
  if (descriptor.Keyword != 0 && state.matchAny != 0 &&
      ((descriptor.Keyword & state.matchAny) == 0 ||
       (descriptor.Keyword & state.matchAll) != state.matchAll))
    return false;
  return true;
}

void AppendLine(const std::string& path, const std::string& line) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // O_APPEND makes each write land at the current end of the file, so processes that share it do
  // not overwrite each other's lines. Failures are dropped silently, as tracing must not disturb
  // its caller.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

// Scans on the caller's thread, so the enable callbacks run there, before this returns.
void NotifyRegistrations() {
  Rescan();
}

}  // namespace plat::tracing

using plat::tracing::Registration;
using plat::tracing::TheRegistry;

ULONG EventRegister(const GUID* providerId, PENABLECALLBACK enableCallback, PVOID callbackContext,
                    PREGHANDLE regHandle) {
  if (providerId == nullptr || regHandle == nullptr)
    return ERROR_INVALID_PARAMETER;
  auto registration = std::make_shared<Registration>();
  registration->provider = *providerId;
  registration->callback = enableCallback;
  registration->context = callbackContext;
  auto& registry = TheRegistry();
  // Held to the end, so the watcher cannot scan this registration before its first state is
  // stored.
  std::lock_guard lock(registry.mutex);
  const REGHANDLE handle = registry.next++;
  registry.registrations[handle] = registration;
  *regHandle = handle;
  // A provider whose session is already running is told before EventRegister returns; if none is
  // enabled there is no callback.
  const plat::tracing::SessionState state = plat::tracing::ReadSession(*providerId);
  if (state.enabled)
    plat::tracing::Tell(*registration, state);
  plat::tracing::StartWatcher(registry);
  return ERROR_SUCCESS;
}

ULONG EventUnregister(REGHANDLE regHandle) {
  auto& registry = TheRegistry();
  std::unique_lock lock(registry.mutex);
  if (registry.registrations.erase(regHandle) == 0)
    return ERROR_INVALID_HANDLE;
  // The watcher lives only as long as there are registrations. StopWatcher needs the lock object
  // itself because it releases it while joining.
  if (registry.registrations.empty())
    plat::tracing::StopWatcher(registry, lock);
  return ERROR_SUCCESS;
}

ULONG EventSetInformation(REGHANDLE regHandle, EVENT_INFO_CLASS informationClass,
                          PVOID eventInformation, ULONG informationLength) {
  auto registration = plat::tracing::Find(regHandle);
  if (!registration)
    return ERROR_INVALID_HANDLE;
  if (informationClass != EventProviderSetTraits)
    return ERROR_NOT_SUPPORTED;
  const auto* traits = static_cast<const unsigned char*>(eventInformation);
  if (traits == nullptr || informationLength < 3)
    return ERROR_INVALID_PARAMETER;
  // The traits begin with their own total size, followed by the NUL-terminated provider name: "Ab"
  // takes 2 + 2 + 1 = 5 bytes. Three bytes is the least, for an empty name, and the name must end
  // within the stated size.
  uint16_t size = 0;
  std::memcpy(&size, traits, 2);
  if (size > informationLength || size < 3)
    return ERROR_INVALID_PARAMETER;
  size_t offset = 2;
  std::string name;
  if (!plat::tracing::ReadName(traits, size, &offset, &name))
    return ERROR_INVALID_PARAMETER;
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registration->providerName = name;
  return ERROR_SUCCESS;
}

BOOLEAN EventEnabled(REGHANDLE regHandle, PCEVENT_DESCRIPTOR descriptor) {
  auto registration = plat::tracing::Find(regHandle);
  if (!registration || descriptor == nullptr)
    return FALSE;
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return plat::tracing::Listens(registration->state, *descriptor) ? TRUE : FALSE;
}

ULONG EventWriteTransfer(REGHANDLE regHandle, PCEVENT_DESCRIPTOR descriptor, const GUID*,
                         const GUID*, ULONG userDataCount, PEVENT_DATA_DESCRIPTOR userData) {
  auto registration = plat::tracing::Find(regHandle);
  if (!registration)
    return ERROR_INVALID_HANDLE;
  if (descriptor == nullptr || (userDataCount != 0 && userData == nullptr))
    return ERROR_INVALID_PARAMETER;
  // Copies what it needs under the lock and then lets go, so building the line and writing the
  // file do not hold up other threads.
  plat::tracing::SessionState state;
  std::string providerName;
  {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    state = registration->state;
    providerName = registration->providerName;
  }
  // An event that no session wants is a success, and its data is not looked at.
  if (!plat::tracing::Listens(state, *descriptor))
    return ERROR_SUCCESS;
  size_t total = 0;
  for (ULONG i = 0; i < userDataCount; ++i)
    total += userData[i].Size;
  if (total > plat::tracing::kMaxEventData)
    return ERROR_ARITHMETIC_OVERFLOW;

  std::string eventName;
  std::vector<plat::tracing::FieldShape> shapes;
  std::vector<const EVENT_DATA_DESCRIPTOR*> values;
  // Separates the descriptors that describe the event from those that carry values. A provider
  // name found here replaces the registered one for this event only.
  for (ULONG i = 0; i < userDataCount; ++i) {
    const auto* data = reinterpret_cast<const unsigned char*>(userData[i].Ptr);
    if (userData[i].Type == EVENT_DATA_DESCRIPTOR_TYPE_PROVIDER_METADATA) {
      size_t offset = 2;
      std::string name;
      if (userData[i].Size > 2 && plat::tracing::ReadName(data, userData[i].Size, &offset, &name))
        providerName = name;
    } else if (userData[i].Type == EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA) {
      // The result is ignored: fields read before a malformed spot still name their values, and
      // the rest get the fallback names below.
      plat::tracing::ParseEventMetadata(data, userData[i].Size, &eventName, &shapes);
    } else {
      values.push_back(&userData[i]);
    }
  }
  nlohmann::json fields = nlohmann::json::object();
  // The i-th value belongs to the i-th field. A value without a shape is called "data" plus its
  // index, such as "data0", and gets type 0. If two fields share a name, the later value wins.
  for (size_t i = 0; i < values.size(); ++i) {
    const auto* data = reinterpret_cast<const unsigned char*>(values[i]->Ptr);
    const std::string name = i < shapes.size() ? shapes[i].name : "data" + std::to_string(i);
    const UCHAR type = i < shapes.size() ? shapes[i].inType : 0;
    fields[name] = plat::tracing::FieldValue(type, data, values[i]->Size);
  }
  const nlohmann::json line = {
      {"provider",
       providerName.empty() ? plat::tracing::GuidText(registration->provider) : providerName},
      {"event", eventName},
      {"level", descriptor->Level},
      {"channel", descriptor->Channel},
      {"opcode", descriptor->Opcode},
      {"task", descriptor->Task},
      {"keyword", descriptor->Keyword},
      {"pid", static_cast<int>(getpid())},
      {"fields", fields},
  };
  // One JSON object per line. The replace handler matters because ANSI fields may hold bytes that
  // are not valid UTF-8, on which dump would otherwise throw.
  plat::tracing::AppendLine(
      plat::TraceFilePath(registration->provider),
      line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return ERROR_SUCCESS;
}
