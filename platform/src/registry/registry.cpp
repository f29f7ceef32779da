// The registry calls of advapi32 over the machine's hives. Each call reads or changes the hive as
// it is now on disk (registry_store), so a value set by one process is seen by the next call of
// any other. A change is worked out against the hive as it is and handed to the store as a list
// of changes, which the store logs and then makes.
#include "win32/registry.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "registry_handles.h"
#include "registry_path.h"
#include "registry_store.h"
#include "registry_tree.h"
#include "win32/paths.h"

using plat::registry::Change;
using plat::registry::Changes;
using plat::registry::FindKey;
using plat::registry::FindValue;
using plat::registry::Key;
using plat::registry::KeyPath;
using plat::registry::OpenKey;
using plat::registry::Snapshot;
using plat::registry::Value;

namespace {

constexpr REGSAM kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// No exception leaves a registry call: they answer Windows error codes.
template <typename Body>
LSTATUS Guarded(Body&& body) noexcept {
  // The handler for bad_alloc has to come before the catch-all, which would otherwise turn running
  // out of memory into ERROR_GEN_FAILURE.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_GEN_FAILURE;
  }
}

// The key that a call names: the HKEY's key and the subkey below it, seen through one view.
struct Target {
  OpenKey base;
  KeyPath path;  // stored path of the named key
  bool view32 = false;

  // True when the call names the handle's own key, either with no subkey or with one that leads to
  // the same stored path.
  bool NamesBase() const { return path == base.path; }
};

// Turns a handle and subkey into a stored path without reading the hive, so success does not mean
// that the key exists. FindTarget and FindTargetToChange settle that later.
LSTATUS ResolveTarget(HKEY key, const wchar_t* subKey, REGSAM viewFlags, Target* target) {
  // The two view flags exclude each other, so asking for both is an error.
  if ((viewFlags & kViewFlags) == kViewFlags)
    return ERROR_INVALID_PARAMETER;
  if (!plat::registry::LookupKey(key, &target->base))
    return ERROR_INVALID_HANDLE;
  // An explicit flag decides the view. Without one the call inherits the view that the handle was
  // opened with, so keys opened step by step stay in the same view.
  if (viewFlags & KEY_WOW64_32KEY)
    target->view32 = true;
  else if (viewFlags & KEY_WOW64_64KEY)
    target->view32 = false;
  else
    target->view32 = target->base.view32;
  KeyPath path = target->base.path;
  for (auto& name : plat::registry::SplitKeyPath(subKey))
    path.push_back(std::move(name));
  target->path = plat::registry::StoredPath(target->base.hive, std::move(path), target->view32);
  return ERROR_SUCCESS;
}

// The access asked for when the key was opened is checked here, at the time of the change.
// Predefined keys are not opened with an access mask and pass.
bool MayChangeValues(const Target& target) {
  return target.base.predefined || (target.base.access & KEY_SET_VALUE) != 0;
}

// Allocated once and not freed, so the reference stays valid even while other statics are being
// destroyed at exit.
const Key& EmptyKey() {
  static const Key* empty = new Key();
  return *empty;
}

// An open key whose key another handle or process deleted answers ERROR_KEY_DELETED.
bool BaseIsGone(const Key& root, const Target& target) {
  return !target.base.predefined && FindKey(root, target.base.path) == nullptr;
}

LSTATUS FindTarget(const Key& root, const Target& target, const Key** key) {
  // Tested before the target is looked up, as a key below a deleted base is missing too and would
  // otherwise be reported as ERROR_FILE_NOT_FOUND.
  if (BaseIsGone(root, target))
    return ERROR_KEY_DELETED;
  *key = FindKey(root, target.path);
  if (*key != nullptr)
    return ERROR_SUCCESS;
  // HKCR exists before the first class is registered below HKLM\SOFTWARE\Classes.
  if (target.base.predefined && target.NamesBase()) {
    *key = &EmptyKey();
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

// The key that a change names. A key that is to be created when missing is added to `changes`
// and answered as null.
LSTATUS FindTargetToChange(const Key& root, const Target& target, bool create, const Key** key,
                           Changes* changes) {
  if (BaseIsGone(root, target))
    return ERROR_KEY_DELETED;
  *key = FindKey(root, target.path);
  if (*key != nullptr)
    return ERROR_SUCCESS;
  // A predefined key that is not stored yet is created even when `create` is false, so that
  // setting a value directly on it works.
  if (!create && !(target.base.predefined && target.NamesBase()))
    return ERROR_FILE_NOT_FOUND;
  // Windows refuses a key below its deepest level.
  if (target.path.size() > plat::registry::kMaxKeyDepth)
    return ERROR_INVALID_PARAMETER;
  // A single change carries the full path, also when several of its levels are missing. It goes
  // into the list before whatever the caller adds, so the key comes before its values.
  changes->push_back(Change{Change::Kind::kCreateKey, target.path, {}});
  return ERROR_SUCCESS;
}

// Reads the hive, finds the key and runs `read` on it. The snapshot is a local of this function,
// so `read` has to copy out what the caller needs and must not keep pointers into the key.
template <typename Read>
LSTATUS ReadTarget(const Target& target, Read&& read) {
  Snapshot snapshot;
  LSTATUS status = plat::registry::ReadHive(target.base.folder, target.base.hive, &snapshot);
  if (status != ERROR_SUCCESS)
    return status;
  const Key* key = nullptr;
  status = FindTarget(*snapshot.root, target, &key);
  if (status != ERROR_SUCCESS)
    return status;
  return read(*key, snapshot);
}

// `change` gets the named key, or null for one that its changes create first.
template <typename MakeChanges>
LSTATUS ChangeTarget(const Target& target, bool create, MakeChanges&& change) {
  // The lookup runs inside the callback, against the root that the store passes in. A key found by
  // an earlier ReadTarget proves nothing here, as another process may have deleted it since.
  return plat::registry::ChangeHive(
      target.base.folder, target.base.hive, [&](const Key& root, Changes* changes) -> LSTATUS {
        const Key* key = nullptr;
        LSTATUS status = FindTargetToChange(root, target, create, &key, changes);
        if (status != ERROR_SUCCESS)
          return status;
        return change(key, changes);
      });
}

// Copies data to a caller's buffer of *size bytes. NULL data asks for the size only.
LSTATUS CopyData(const std::vector<BYTE>& bytes, void* data, LPDWORD size) {
  // Without a size there is nowhere to report a length and no known room for data, so this is
  // accepted only when no data is wanted either.
  if (size == nullptr)
    return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  // The length is answered in a DWORD, and a larger one would be cut off by the cast below.
  if (bytes.size() > 0xFFFFFFFFu)
    return ERROR_MORE_DATA;
  auto needed = static_cast<DWORD>(bytes.size());
  if (data == nullptr) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  // Nothing is copied in part. For a value of 10 bytes and a buffer of 4, *size becomes 10 and the
  // caller can try again with that much room.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (needed != 0)
    std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Copies a name to a buffer of *count characters; on success *count is its length without the
// terminator.
LSTATUS CopyName(const std::wstring& name, LPWSTR buffer, LPDWORD count) {
  // Equality fails too, because the terminator needs a place. "Run" does not fit a count of 3;
  // with 4 it is copied and the count becomes 3. On failure the count is left as it was, unlike
  // the size in CopyData.
  if (*count <= name.size())
    return ERROR_MORE_DATA;
  std::wmemcpy(buffer, name.data(), name.size());
  buffer[name.size()] = L'\0';
  *count = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Keys have no class here: an empty class for callers that ask.
void AnswerNoClass(LPWSTR keyClass, LPDWORD cchClass) {
  // The capacity has to be looked at before the count is set to 0 below.
  if (keyClass != nullptr && cchClass != nullptr && *cchClass > 0)
    keyClass[0] = L'\0';
  if (cchClass != nullptr)
    *cchClass = 0;
}

// Rounds up to whole units and leaves the missing bytes zero, since stored data can have a length
// that is not a multiple of the unit. With a wchar_t of two bytes, 5 bytes give 3 units.
std::wstring WideUnits(const std::vector<BYTE>& bytes) {
  std::wstring units((bytes.size() + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
  if (!bytes.empty())
    std::memcpy(units.data(), bytes.data(), bytes.size());
  return units;
}

std::vector<BYTE> WideBytes(const std::wstring& units) {
  std::vector<BYTE> bytes(units.size() * sizeof(wchar_t));
  if (!units.empty())
    std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}

// RegGetValueW's promise: a text ends with its NUL, a list with two.
std::wstring Terminated(const std::vector<BYTE>& bytes, DWORD type) {
  // A REG_SZ of "ab" without its NUL gets one. For REG_MULTI_SZ, empty data becomes two NULs, and
  // "a" with one NUL gets a second. Data that already ends properly is left alone.
  std::wstring units = WideUnits(bytes);
  if (units.empty() || units.back() != L'\0')
    units.push_back(L'\0');
  if (type == REG_MULTI_SZ && (units.size() < 2 || units[units.size() - 2] != L'\0'))
    units.push_back(L'\0');
  return units;
}

// Takes text that has its NUL and returns text that has one, as the result goes back to bytes with
// the terminator counted. When expansion fails, the text is answered unexpanded.
std::wstring Expanded(const std::wstring& terminated) {
  std::vector<wchar_t> buffer(terminated.size() + 256);
  // A buffer that is too small is resized to the size just reported. The environment may grow
  // between two calls, so that size can be too small again, and the limit on attempts keeps the
  // loop finite.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD needed = ExpandEnvironmentStringsW(terminated.c_str(), buffer.data(),
                                             static_cast<DWORD>(buffer.size()));
    if (needed == 0)
      return terminated;
    if (needed <= buffer.size())
      return std::wstring(buffer.data(), wcsnlen(buffer.data(), needed)) + L'\0';
    buffer.resize(needed);
  }
  return terminated;
}

bool TypeAllowed(DWORD type, DWORD typeFlags) {
  if ((typeFlags & RRF_RT_ANY) == RRF_RT_ANY)
    return true;
  static constexpr struct {
    DWORD type;
    DWORD flag;
  } kTypeFlags[] = {
      {REG_NONE, RRF_RT_REG_NONE},           {REG_SZ, RRF_RT_REG_SZ},
      {REG_EXPAND_SZ, RRF_RT_REG_EXPAND_SZ}, {REG_BINARY, RRF_RT_REG_BINARY},
      {REG_DWORD, RRF_RT_REG_DWORD},         {REG_MULTI_SZ, RRF_RT_REG_MULTI_SZ},
      {REG_QWORD, RRF_RT_REG_QWORD},
  };
  for (const auto& entry : kTypeFlags) {
    if (entry.type == type)
      return (typeFlags & entry.flag) != 0;
  }
  // Other types (REG_DWORD_BIG_ENDIAN, REG_LINK, ...) pass only an RRF_RT_ANY filter.
  return false;
}

// Removes the named key; only a tree deletion takes a key that still has subkeys.
LSTATUS DeleteKey(const Target& target, bool withSubkeys) {
  // A hive root and HKCR itself cannot be deleted.
  if (target.path.empty() || (target.base.predefined && target.NamesBase()))
    return ERROR_ACCESS_DENIED;
  return plat::registry::ChangeHive(
      target.base.folder, target.base.hive, [&](const Key& root, Changes* changes) -> LSTATUS {
        if (BaseIsGone(root, target))
          return ERROR_KEY_DELETED;
        const Key* key = FindKey(root, target.path);
        if (key == nullptr)
          return ERROR_FILE_NOT_FOUND;
        // Values do not stand in the way of a plain deletion, only subkeys do.
        if (!withSubkeys && !key->subkeys.empty())
          return ERROR_ACCESS_DENIED;
        changes->push_back(Change{Change::Kind::kDeleteKey, target.path, {}});
        return ERROR_SUCCESS;
      });
}

// The right a call needs of the handle it is given.
enum class Right {
  kRead,
  kSetValue,        // to change the values of the handle's own key
  kSetValueOnBase,  // the same, needed only where the call names the handle's own key
};

// What every call is checked on before it touches a hive, in the order Windows checks it: the
// call's own parameters, the sub-key's form, the view, the handle, and then the handle's right.
struct Call {
  HKEY key = nullptr;
  const wchar_t* subKey = nullptr;
  REGSAM view = 0;
  bool parametersValid = true;
  bool subKeyRelative = false;  // a sub-key that starts at a root is refused
  Right needs = Right::kRead;
  PHKEY handle = nullptr;  // a handle to answer, cleared once the parameters pass
};

LSTATUS CheckCall(const Call& call, Target* target) {
  if (!call.parametersValid)
    return ERROR_INVALID_PARAMETER;
  if (call.handle != nullptr)
    *call.handle = nullptr;
  // A key path is relative to its key; Windows refuses one that starts at a root.
  if (call.subKeyRelative && call.subKey != nullptr && call.subKey[0] == L'\\')
    return ERROR_BAD_PATHNAME;
  LSTATUS status = ResolveTarget(call.key, call.subKey, call.view, target);
  if (status != ERROR_SUCCESS)
    return status;
  bool needsRight = call.needs == Right::kSetValue ||
                    (call.needs == Right::kSetValueOnBase && target->NamesBase());
  if (needsRight && !MayChangeValues(*target))
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Runs `body` on the key that `call` names once its arguments pass.
template <typename Body>
LSTATUS OnTarget(const Call& call, Body&& body) noexcept {
  return Guarded([&]() -> LSTATUS {
    Target target;
    LSTATUS status = CheckCall(call, &target);
    if (status != ERROR_SUCCESS)
      return status;
    return body(target);
  });
}

// A buffer that is given comes with its size.
bool SizeGivenFor(const void* data, const DWORD* size) {
  return data == nullptr || size != nullptr;
}

// A size that is not zero comes with its bytes.
bool DataGivenFor(DWORD size, const void* data) {
  return data != nullptr || size == 0;
}

// A missing value name names the key's default value.
const wchar_t* ValueName(const wchar_t* name) {
  return name != nullptr ? name : L"";
}

template <typename Read>
LSTATUS ReadValue(const Target& target, const wchar_t* valueName, Read&& read) {
  return ReadTarget(target, [&](const Key& found, const Snapshot&) -> LSTATUS {
    const Value* value = FindValue(found, ValueName(valueName));
    if (value == nullptr)
      return ERROR_FILE_NOT_FOUND;
    return read(*value);
  });
}

LSTATUS SetValue(const Target& target, bool createKey, const wchar_t* valueName, DWORD type,
                 const void* data, DWORD size) {
  const BYTE* first = static_cast<const BYTE*>(data);
  std::vector<BYTE> bytes(first, first + size);
  return ChangeTarget(target, createKey, [&](const Key*, Changes* changes) {
    changes->push_back(Change{Change::Kind::kSetValue, target.path,
                              Value{ValueName(valueName), type, std::move(bytes)}});
    return ERROR_SUCCESS;
  });
}

LSTATUS TargetExists(const Target& target) {
  return ReadTarget(target, [](const Key&, const Snapshot&) { return ERROR_SUCCESS; });
}

HKEY AddHandle(const Target& target, REGSAM desired) {
  return plat::registry::AddKey(OpenKey{target.base.folder, target.base.hive, target.path,
                                        target.view32, desired & ~kViewFlags, false});
}

REGSAM SubKeyView(DWORD flags) {
  REGSAM view = 0;
  if (flags & RRF_SUBKEY_WOW6432KEY)
    view |= KEY_WOW64_32KEY;
  if (flags & RRF_SUBKEY_WOW6464KEY)
    view |= KEY_WOW64_64KEY;
  return view;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
  Call call{.key = key,
            .subKey = subKey,
            .view = desired,
            .parametersValid = result != nullptr,
            .subKeyRelative = true,
            .handle = result};
  return OnTarget(call, [&](const Target& target) -> LSTATUS {
    if (target.base.predefined && target.NamesBase()) {
      *result = key;
      return ERROR_SUCCESS;
    }
    LSTATUS status = TargetExists(target);
    if (status != ERROR_SUCCESS)
      return status;
    *result = AddHandle(target, desired);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/,
                        DWORD /*options*/, REGSAM desired, const LPSECURITY_ATTRIBUTES /*security*/,
                        PHKEY result, LPDWORD disposition) {
  Call call{.key = key,
            .subKey = subKey,
            .view = desired,
            .parametersValid = result != nullptr,
            .handle = result};
  return OnTarget(call, [&](const Target& target) -> LSTATUS {
    if (target.base.predefined && target.NamesBase()) {
      *result = key;
      if (disposition != nullptr)
        *disposition = REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    }
    // Most creations find the key already there; only a missing key takes the writer's lock.
    bool created = false;
    LSTATUS status = TargetExists(target);
    if (status == ERROR_FILE_NOT_FOUND) {
      status = plat::registry::ChangeHive(
          target.base.folder, target.base.hive, [&](const Key& root, Changes* changes) {
            const Key* found = nullptr;
            LSTATUS result = FindTargetToChange(root, target, /*create=*/true, &found, changes);
            created = !changes->empty();
            return result;
          });
    }
    if (status != ERROR_SUCCESS)
      return status;
    *result = AddHandle(target, desired);
    if (disposition != nullptr)
      *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  return Guarded([&]() -> LSTATUS {
    return plat::registry::RemoveKey(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD cbData) {
  Call call{.key = key, .parametersValid = reserved == nullptr && SizeGivenFor(data, cbData)};
  return OnTarget(call, [&](const Target& target) {
    return ReadValue(target, valueName, [&](const Value& value) {
      if (type != nullptr)
        *type = value.type;
      return CopyData(value.data, data, cbData);
    });
  });
}

LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type,
                     PVOID data, LPDWORD cbData) {
  DWORD bufferSize = cbData != nullptr ? *cbData : 0;
  DWORD typeFlags = flags & RRF_RT_ANY;
  bool expand = (flags & RRF_NOEXPAND) == 0;
  // An expanded REG_EXPAND_SZ is answered as REG_SZ, so asking for REG_EXPAND_SZ needs NOEXPAND.
  bool asksForExpandedExpandSz =
      expand && (typeFlags & RRF_RT_REG_EXPAND_SZ) && typeFlags != RRF_RT_ANY;
  Call call{
      .key = key,
      .subKey = subKey,
      .view = SubKeyView(flags),
      .parametersValid = typeFlags != 0 && SizeGivenFor(data, cbData) && !asksForExpandedExpandSz};
  LSTATUS status = OnTarget(call, [&](const Target& target) {
    return ReadValue(target, valueName, [&](const Value& value) -> LSTATUS {
      DWORD answerType = value.type;
      const std::vector<BYTE>* bytes = &value.data;
      std::vector<BYTE> text;
      if (answerType == REG_EXPAND_SZ && expand) {
        text = WideBytes(Expanded(Terminated(value.data, answerType)));
        answerType = REG_SZ;
        bytes = &text;
      } else if (answerType == REG_SZ || answerType == REG_EXPAND_SZ ||
                 answerType == REG_MULTI_SZ) {
        text = WideBytes(Terminated(value.data, answerType));
        bytes = &text;
      }
      if (!TypeAllowed(answerType, typeFlags)) {
        // The caller learns what the value is, as from a query.
        if (type != nullptr)
          *type = answerType;
        if (cbData != nullptr)
          *cbData = static_cast<DWORD>(bytes->size());
        return ERROR_UNSUPPORTED_TYPE;
      }
      if (type != nullptr)
        *type = answerType;
      return CopyData(*bytes, data, cbData);
    });
  });
  if (status != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) && data != nullptr)
    std::memset(data, 0, bufferSize);
  return status;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type,
                       const BYTE* data, DWORD cbData) {
  Call call{.key = key, .parametersValid = DataGivenFor(cbData, data), .needs = Right::kSetValue};
  return OnTarget(call, [&](const Target& target) {
    return SetValue(target, /*createKey=*/false, valueName, type, data, cbData);
  });
}

LSTATUS RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data,
                        DWORD cbData) {
  Call call{.key = key,
            .subKey = subKey,
            .parametersValid = DataGivenFor(cbData, data),
            .needs = Right::kSetValueOnBase};
  return OnTarget(call, [&](const Target& target) {
    return SetValue(target, /*createKey=*/true, valueName, type, data, cbData);
  });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  Call call{.key = key, .needs = Right::kSetValue};
  return OnTarget(call, [&](const Target& target) {
    const wchar_t* name = ValueName(valueName);
    return ChangeTarget(
        target, /*create=*/false, [&](const Key* found, Changes* changes) -> LSTATUS {
          if (found == nullptr || FindValue(*found, name) == nullptr)
            return ERROR_FILE_NOT_FOUND;
          changes->push_back(Change{Change::Kind::kDeleteValue, target.path, Value{name, 0, {}}});
          return ERROR_SUCCESS;
        });
  });
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM desired, DWORD /*reserved*/) {
  Call call{.key = key, .subKey = subKey, .view = desired, .parametersValid = subKey != nullptr};
  return OnTarget(call,
                  [&](const Target& target) { return DeleteKey(target, /*withSubkeys=*/false); });
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  return RegDeleteKeyExW(key, subKey, 0, 0);
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return OnTarget(Call{.key = key, .subKey = subKey}, [&](const Target& target) -> LSTATUS {
    if (!target.NamesBase())
      return DeleteKey(target, /*withSubkeys=*/true);
    // Emptying a whole hive or all of HKCR is not something a program gets to do.
    if (target.base.predefined)
      return ERROR_ACCESS_DENIED;
    return ChangeTarget(target, /*create=*/false, [&](const Key*, Changes* changes) {
      changes->push_back(Change{Change::Kind::kClearKey, target.path, {}});
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD cchClass, PFILETIME lastWriteTime) {
  Call call{.key = key,
            .parametersValid = name != nullptr && cchName != nullptr && reserved == nullptr};
  return OnTarget(call, [&](const Target& target) {
    return ReadTarget(target, [&](const Key& found, const Snapshot& snapshot) -> LSTATUS {
      const Key* subkey = plat::registry::SubkeyInNameOrder(found, index);
      if (subkey == nullptr)
        return ERROR_NO_MORE_ITEMS;
      LSTATUS copied = CopyName(subkey->name, name, cchName);
      if (copied != ERROR_SUCCESS)
        return copied;
      AnswerNoClass(keyClass, cchClass);
      if (lastWriteTime != nullptr)
        *lastWriteTime = snapshot.lastWrite;
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD cchValueName,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  Call call{.key = key,
            .parametersValid = valueName != nullptr && cchValueName != nullptr &&
                               reserved == nullptr && SizeGivenFor(data, cbData)};
  return OnTarget(call, [&](const Target& target) {
    return ReadTarget(target, [&](const Key& found, const Snapshot&) -> LSTATUS {
      const Value* listed = plat::registry::ValueInNameOrder(found, index);
      if (listed == nullptr)
        return ERROR_NO_MORE_ITEMS;
      const Value& value = *listed;
      LSTATUS copied = CopyName(value.name, valueName, cchValueName);
      if (copied != ERROR_SUCCESS)
        return copied;
      if (type != nullptr)
        *type = value.type;
      return CopyData(value.data, data, cbData);
    });
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD cchClass, LPDWORD reserved,
                         LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                         LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                         PFILETIME lastWriteTime) {
  Call call{.key = key, .parametersValid = reserved == nullptr && SizeGivenFor(keyClass, cchClass)};
  return OnTarget(call, [&](const Target& target) {
    return ReadTarget(target, [&](const Key& found, const Snapshot& snapshot) -> LSTATUS {
      size_t longestSubkey = 0, longestName = 0, largestData = 0;
      for (const auto& subkey : found.subkeys)
        longestSubkey = std::max(longestSubkey, subkey.name.size());
      for (const auto& value : found.values) {
        longestName = std::max(longestName, value.name.size());
        largestData = std::max(largestData, value.data.size());
      }
      AnswerNoClass(keyClass, cchClass);
      if (subKeys != nullptr)
        *subKeys = static_cast<DWORD>(found.subkeys.size());
      if (maxSubKeyLen != nullptr)
        *maxSubKeyLen = static_cast<DWORD>(longestSubkey);
      if (maxClassLen != nullptr)
        *maxClassLen = 0;
      if (values != nullptr)
        *values = static_cast<DWORD>(found.values.size());
      if (maxValueNameLen != nullptr)
        *maxValueNameLen = static_cast<DWORD>(longestName);
      if (maxValueLen != nullptr)
        *maxValueLen = static_cast<DWORD>(largestData);
      if (securityDescriptor != nullptr)
        *securityDescriptor = 0;
      if (lastWriteTime != nullptr)
        *lastWriteTime = snapshot.lastWrite;
      return ERROR_SUCCESS;
    });
  });
}
