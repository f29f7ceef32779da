// What each registry call answers for arguments it refuses, and which refusal wins when a call is
// given more than one fault: its own parameters, then the sub-key's form, then the view, then the
// handle, then the handle's right to change values, and only then the hive.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "temp_machine.h"
#include "win32.h"

namespace {

// Asks for the 32-bit and the 64-bit view at once, a contradiction that the calls must refuse as
// an invalid parameter.
constexpr REGSAM kBothViews = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
// The same contradiction in the flags of RegGetValueW, which takes its view from there instead of
// from an access mask.
constexpr DWORD kBothSubkeyViews = RRF_SUBKEY_WOW6432KEY | RRF_SUBKEY_WOW6464KEY;
const DWORD kNumber = 7;
// The bytes of kNumber in the form the set calls take. Both constants have static lifetime, so the
// stored lambdas may use them whenever they run.
const BYTE* const kNumberBytes = reinterpret_cast<const BYTE*>(&kNumber);

// The handles a case is called with; every key exists and holds a value "v" and a subkey.
struct Keys {
  HKEY writable = nullptr;
  HKEY readOnly = nullptr;
  HKEY readOnlyDeleted = nullptr;  // read-only, and its key deleted through another handle
  // Holds the value of a handle that has been closed, so it was once valid, unlike bogus, which no
  // call ever returned.
  HKEY closed = nullptr;
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
};

// One call with its faults and the status it must answer. The call's name and the description are
// there to identify the row in a failure message; invoke gets the handles when it runs, because
// each row is given a new set.
struct ArgumentCase {
  const char* call;
  const char* what;
  std::function<LSTATUS(const Keys&)> invoke;
  LSTATUS expected;
};

// Opens a key and closes the result again, so a row that unexpectedly succeeds leaks nothing. A
// null result is passed on untouched, since some rows test exactly that, and a result equal to the
// given handle is left open because its owner closes it.
LSTATUS OpenKey(HKEY key, const wchar_t* subKey, REGSAM desired, HKEY* result) {
  LSTATUS status = RegOpenKeyExW(key, subKey, 0, desired, result);
  if (status == ERROR_SUCCESS && result != nullptr && *result != key)
    RegCloseKey(*result);
  return status;
}

// Does for creation what OpenKey does for opening, with the same rule about what gets closed.
LSTATUS CreateKey(HKEY key, const wchar_t* subKey, REGSAM desired, HKEY* result) {
  LSTATUS status = RegCreateKeyExW(key, subKey, 0, nullptr, 0, desired, nullptr, result, nullptr);
  if (status == ERROR_SUCCESS && result != nullptr && *result != key)
    RegCloseKey(*result);
  return status;
}

// Builds the table. Most rows combine a fault with a bogus handle: if the handle were checked
// first, the answer would be ERROR_INVALID_HANDLE, so the expected status proves the order. A last
// row per call with the bogus handle alone usually shows that the handle is checked too.
std::vector<ArgumentCase> ArgumentCases() {
  // These buffers are static so that the lambdas can name them without a capture and still reach
  // them after this function has returned. They are shared between rows, which is why rows set a
  // size or count again where its value matters.
  static HKEY out = nullptr;
  static DWORD size = 0;
  static DWORD reserved = 0;
  static WCHAR name[64];
  static DWORD nameCount = 64;
  static BYTE data[16];
  return {
      {"RegOpenKeyExW", "no result, bogus handle",
       [](const Keys& k) { return OpenKey(k.bogus, L"Sub", KEY_READ, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"RegOpenKeyExW", "rooted sub-key, both views, bogus handle",
       [](const Keys& k) { return OpenKey(k.bogus, L"\\Sub", KEY_READ | kBothViews, &out); },
       ERROR_BAD_PATHNAME},
      {"RegOpenKeyExW", "both views, bogus handle",
       [](const Keys& k) { return OpenKey(k.bogus, L"Sub", KEY_READ | kBothViews, &out); },
       ERROR_INVALID_PARAMETER},
      {"RegOpenKeyExW", "bogus handle",
       [](const Keys& k) { return OpenKey(k.bogus, L"Sub", KEY_READ, &out); },
       ERROR_INVALID_HANDLE},
      {"RegOpenKeyExW", "closed handle",
       [](const Keys& k) { return OpenKey(k.closed, L"Sub", KEY_READ, &out); },
       ERROR_INVALID_HANDLE},

      {"RegCreateKeyExW", "no result, bogus handle",
       [](const Keys& k) { return CreateKey(k.bogus, L"Sub", KEY_ALL_ACCESS, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"RegCreateKeyExW", "both views, bogus handle",
       [](const Keys& k) { return CreateKey(k.bogus, L"Sub", KEY_ALL_ACCESS | kBothViews, &out); },
       ERROR_INVALID_PARAMETER},
      {"RegCreateKeyExW", "bogus handle",
       [](const Keys& k) { return CreateKey(k.bogus, L"Sub", KEY_ALL_ACCESS, &out); },
       ERROR_INVALID_HANDLE},
      // Creating a key below a read-only one needs no right to change the read-only key's values.
      {"RegCreateKeyExW", "below a read-only handle",
       [](const Keys& k) { return CreateKey(k.readOnly, L"New", KEY_ALL_ACCESS, &out); },
       ERROR_SUCCESS},

      {"RegQueryValueExW", "reserved given, bogus handle",
       [](const Keys& k) {
         // Set on each run, because the call may write the size back and an earlier row may have
         // changed it.
         size = sizeof(data);
         return RegQueryValueExW(k.bogus, L"v", &reserved, nullptr, data, &size);
       },
       ERROR_INVALID_PARAMETER},
      {"RegQueryValueExW", "data without its size, bogus handle",
       [](const Keys& k) {
         return RegQueryValueExW(k.bogus, L"v", nullptr, nullptr, data, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegQueryValueExW", "bogus handle",
       [](const Keys& k) {
         return RegQueryValueExW(k.bogus, L"v", nullptr, nullptr, nullptr, &size);
       },
       ERROR_INVALID_HANDLE},
      {"RegQueryValueExW", "data without its size, deleted key",
       [](const Keys& k) {
         // The key behind this handle is gone, yet the missing size must be reported: parameters
         // are judged before the hive is asked for the key.
         return RegQueryValueExW(k.readOnlyDeleted, L"v", nullptr, nullptr, data, nullptr);
       },
       ERROR_INVALID_PARAMETER},

      {"RegGetValueW", "no type asked for, bogus handle",
       [](const Keys& k) {
         // Flags of 0 allow no value type at all, so no value could ever match.
         size = sizeof(data);
         return RegGetValueW(k.bogus, nullptr, L"v", 0, nullptr, data, &size);
       },
       ERROR_INVALID_PARAMETER},
      {"RegGetValueW", "data without its size, bogus handle",
       [](const Keys& k) {
         return RegGetValueW(k.bogus, nullptr, L"v", RRF_RT_ANY, nullptr, data, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegGetValueW", "REG_EXPAND_SZ asked for with expansion, bogus handle",
       [](const Keys& k) {
         size = sizeof(data);
         // RegGetValueW expands REG_EXPAND_SZ to REG_SZ unless told otherwise, so asking for the
         // unexpanded type without RRF_NOEXPAND is a contradiction.
         return RegGetValueW(k.bogus, nullptr, L"v", RRF_RT_REG_EXPAND_SZ | RRF_RT_REG_SZ, nullptr,
                             data, &size);
       },
       ERROR_INVALID_PARAMETER},
      {"RegGetValueW", "both sub-key views, bogus handle",
       [](const Keys& k) {
         size = sizeof(data);
         return RegGetValueW(k.bogus, L"Sub", L"v", RRF_RT_ANY | kBothSubkeyViews, nullptr, data,
                             &size);
       },
       ERROR_INVALID_PARAMETER},
      {"RegGetValueW", "bogus handle",
       [](const Keys& k) {
         size = sizeof(data);
         return RegGetValueW(k.bogus, nullptr, L"v", RRF_RT_ANY, nullptr, data, &size);
       },
       ERROR_INVALID_HANDLE},

      {"RegSetValueExW", "no data for a size, read-only handle",
       [](const Keys& k) { return RegSetValueExW(k.readOnly, L"v", 0, REG_DWORD, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"RegSetValueExW", "no data for a size, bogus handle",
       [](const Keys& k) { return RegSetValueExW(k.bogus, L"v", 0, REG_DWORD, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"RegSetValueExW", "bogus handle",
       [](const Keys& k) { return RegSetValueExW(k.bogus, L"v", 0, REG_DWORD, kNumberBytes, 4); },
       ERROR_INVALID_HANDLE},
      {"RegSetValueExW", "read-only handle",
       [](const Keys& k) {
         // The parameters are sound and the handle is open, so what remains is its KEY_READ
         // access, which does not include setting values.
         return RegSetValueExW(k.readOnly, L"v", 0, REG_DWORD, kNumberBytes, 4);
       },
       ERROR_ACCESS_DENIED},
      {"RegSetValueExW", "read-only handle to a deleted key",
       [](const Keys& k) {
         // Two faults again: the missing right must win over the deleted key, because the right is
         // known from the handle without asking the hive.
         return RegSetValueExW(k.readOnlyDeleted, L"v", 0, REG_DWORD, kNumberBytes, 4);
       },
       ERROR_ACCESS_DENIED},
      {"RegSetValueExW", "a root's own handle",
       [](const Keys&) {
         // A predefined root is used without being opened and must accept a value even so.
         return RegSetValueExW(HKEY_CURRENT_USER, L"v", 0, REG_DWORD, kNumberBytes, 4);
       },
       ERROR_SUCCESS},
      {"RegSetValueExW", "no data and no size",
       [](const Keys& k) { return RegSetValueExW(k.writable, L"v", 0, REG_BINARY, nullptr, 0); },
       ERROR_SUCCESS},

      {"RegSetKeyValueW", "no data for a size, read-only handle",
       [](const Keys& k) {
         // The missing data is reported although the handle also lacks the right to set values.
         return RegSetKeyValueW(k.readOnly, nullptr, L"v", REG_DWORD, nullptr, 4);
       },
       ERROR_INVALID_PARAMETER},
      {"RegSetKeyValueW", "bogus handle",
       [](const Keys& k) {
         return RegSetKeyValueW(k.bogus, nullptr, L"v", REG_DWORD, kNumberBytes, 4);
       },
       ERROR_INVALID_HANDLE},
      {"RegSetKeyValueW", "read-only handle",
       [](const Keys& k) {
         // A null sub-key means the handle's own key, so the handle's right decides. Compare the
         // next row, where naming a sub-key makes the same handle succeed.
         return RegSetKeyValueW(k.readOnly, nullptr, L"v", REG_DWORD, kNumberBytes, 4);
       },
       ERROR_ACCESS_DENIED},
      // The right is the handle's own key's: a value of a key below it is set.
      {"RegSetKeyValueW", "read-only handle, a sub-key named",
       [](const Keys& k) {
         return RegSetKeyValueW(k.readOnly, L"Sub", L"v", REG_DWORD, kNumberBytes, 4);
       },
       ERROR_SUCCESS},

      {"RegDeleteValueW", "bogus handle",
       [](const Keys& k) { return RegDeleteValueW(k.bogus, L"v"); }, ERROR_INVALID_HANDLE},
      {"RegDeleteValueW", "read-only handle",
       [](const Keys& k) { return RegDeleteValueW(k.readOnly, L"v"); }, ERROR_ACCESS_DENIED},
      {"RegDeleteValueW", "read-only handle to a deleted key",
       [](const Keys& k) { return RegDeleteValueW(k.readOnlyDeleted, L"v"); }, ERROR_ACCESS_DENIED},

      {"RegDeleteKeyExW", "no sub-key, both views, bogus handle",
       [](const Keys& k) { return RegDeleteKeyExW(k.bogus, nullptr, kBothViews, 0); },
       ERROR_INVALID_PARAMETER},
      {"RegDeleteKeyExW", "both views, bogus handle",
       [](const Keys& k) { return RegDeleteKeyExW(k.bogus, L"Sub", kBothViews, 0); },
       ERROR_INVALID_PARAMETER},
      {"RegDeleteKeyExW", "bogus handle",
       [](const Keys& k) { return RegDeleteKeyExW(k.bogus, L"Sub", 0, 0); }, ERROR_INVALID_HANDLE},
      {"RegDeleteKeyW", "no sub-key, bogus handle",
       [](const Keys& k) { return RegDeleteKeyW(k.bogus, nullptr); }, ERROR_INVALID_PARAMETER},
      {"RegDeleteTreeW", "bogus handle",
       [](const Keys& k) { return RegDeleteTreeW(k.bogus, L"Sub"); }, ERROR_INVALID_HANDLE},

      {"RegEnumKeyExW", "no name buffer, bogus handle",
       [](const Keys& k) {
         // The count is supplied, so the missing name buffer is the one faulty parameter besides
         // the handle.
         return RegEnumKeyExW(k.bogus, 0, nullptr, &nameCount, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegEnumKeyExW", "no name count, bogus handle",
       [](const Keys& k) {
         return RegEnumKeyExW(k.bogus, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegEnumKeyExW", "reserved given, bogus handle",
       [](const Keys& k) {
         nameCount = 64;
         return RegEnumKeyExW(k.bogus, 0, name, &nameCount, &reserved, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegEnumKeyExW", "bogus handle",
       [](const Keys& k) {
         // The count is both input and output: it goes in as the room in the name buffer, 64, and
         // a successful call replaces it with the name's length.
         nameCount = 64;
         return RegEnumKeyExW(k.bogus, 0, name, &nameCount, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_HANDLE},

      {"RegEnumValueW", "no name buffer, bogus handle",
       [](const Keys& k) {
         return RegEnumValueW(k.bogus, 0, nullptr, &nameCount, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegEnumValueW", "no name count, bogus handle",
       [](const Keys& k) {
         return RegEnumValueW(k.bogus, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegEnumValueW", "reserved given, bogus handle",
       [](const Keys& k) {
         nameCount = 64;
         return RegEnumValueW(k.bogus, 0, name, &nameCount, &reserved, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegEnumValueW", "data without its size, bogus handle",
       [](const Keys& k) {
         // Name and count are valid here, leaving the data buffer without a size as the fault that
         // must beat the handle.
         nameCount = 64;
         return RegEnumValueW(k.bogus, 0, name, &nameCount, nullptr, nullptr, data, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegEnumValueW", "bogus handle",
       [](const Keys& k) {
         nameCount = 64;
         return RegEnumValueW(k.bogus, 0, name, &nameCount, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_HANDLE},

      {"RegQueryInfoKeyW", "reserved given, bogus handle",
       [](const Keys& k) {
         return RegQueryInfoKeyW(k.bogus, nullptr, nullptr, &reserved, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegQueryInfoKeyW", "class buffer without its count, bogus handle",
       [](const Keys& k) {
         // A class buffer needs its count, as the call could not know how much room there is. The
         // name array merely serves as some buffer.
         return RegQueryInfoKeyW(k.bogus, name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_PARAMETER},
      {"RegQueryInfoKeyW", "bogus handle",
       [](const Keys& k) {
         // Every output of this call is optional, so with all of them null the parameters are
         // faultless and the handle is what gets refused.
         return RegQueryInfoKeyW(k.bogus, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_INVALID_HANDLE},
  };
}

// A machine with the keys of `Keys`, made again for every case so that no case sees another's
// changes.
class ArgumentMachine {
 public:
  // Makes four keys and brings their handles into the states the table needs. The checks here are
  // EXPECT, since gtest's ASSERT returns from the function and does not compile in a constructor.
  ArgumentMachine() {
    HKEY doomed = nullptr;
    Make(L"Software\\Kovo\\Args", KEY_ALL_ACCESS, &keys_.writable);
    Make(L"Software\\Kovo\\ReadOnly", KEY_READ, &keys_.readOnly);
    Make(L"Software\\Kovo\\Doomed", KEY_READ, &keys_.readOnlyDeleted);
    Make(L"Software\\Kovo\\Closed", KEY_READ, &doomed);
    // The value is copied before the close, so the struct keeps a handle that was real and no
    // longer is.
    keys_.closed = doomed;
    EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
    // This has to follow the Make call for Doomed, as a handle can be opened only while the key
    // exists. Deleting by path leaves that handle open on a deleted key.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kovo\\Doomed"), ERROR_SUCCESS);
  }
  ~ArgumentMachine() {
    // The closed and the bogus handle are left out because nothing is open behind them. This body
    // runs before the members are destroyed, so the handles are closed while the temporary machine
    // still exists.
    for (HKEY key : {keys_.writable, keys_.readOnly, keys_.readOnlyDeleted})
      RegCloseKey(key);
  }
  // A copy would close the same handles a second time.
  ArgumentMachine(const ArgumentMachine&) = delete;
  ArgumentMachine& operator=(const ArgumentMachine&) = delete;

  const Keys& keys() const { return keys_; }

 private:
  // Creates the key at path with its value and its subkey, then opens it with the wanted access.
  // It returns nothing and hands the handle out through a pointer because ASSERT_EQ needs a void
  // function.
  static void Make(const wchar_t* path, REGSAM access, HKEY* key) {
    // RegSetKeyValueW creates the missing keys on the path as it stores the value. It goes through
    // the root and not through the new handle, which may be read-only.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path, L"v", REG_DWORD, kNumberBytes, 4),
              ERROR_SUCCESS);
    std::wstring sub = std::wstring(path) + L"\\Sub";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, sub.c_str(), L"v", REG_DWORD, kNumberBytes, 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, key), ERROR_SUCCESS);
  }

  plat::testing::TempMachine machine_;
  Keys keys_;
};

TEST(RegistryArguments, EachCallRefusesItsFaultyArgumentsInOneOrder) {
  for (const ArgumentCase& c : ArgumentCases()) {
    // Built inside the loop: some rows succeed and change keys, for example by creating New below
    // the read-only key, and the next row must start from the same state.
    ArgumentMachine machine;
    EXPECT_EQ(c.invoke(machine.keys()), c.expected) << c.call << ": " << c.what;
  }
}

// A caller that tests the handle rather than the status gets no stale handle from a refusal.
TEST(RegistryArguments, OpenAndCreateAnswerNoHandleWhenTheyRefuse) {
  // Unlike ArgumentCase, the invoke here takes the result pointer from the test, so the handle
  // left behind by the refused call can be examined.
  struct Refusal {
    const char* what;
    std::function<LSTATUS(const Keys&, HKEY*)> invoke;
  };
  const Refusal refusals[] = {
      {"open, rooted sub-key",
       [](const Keys& k, HKEY* out) {
         return RegOpenKeyExW(k.writable, L"\\Sub", 0, KEY_READ, out);
       }},
      {"open, both views",
       [](const Keys& k, HKEY* out) {
         return RegOpenKeyExW(k.writable, L"Sub", 0, KEY_READ | kBothViews, out);
       }},
      {"open, bogus handle",
       [](const Keys& k, HKEY* out) { return RegOpenKeyExW(k.bogus, L"Sub", 0, KEY_READ, out); }},
      {"create, both views",
       [](const Keys& k, HKEY* out) {
         return RegCreateKeyExW(k.writable, L"Sub", 0, nullptr, 0, KEY_ALL_ACCESS | kBothViews,
                                nullptr, out, nullptr);
       }},
      {"create, bogus handle",
       [](const Keys& k, HKEY* out) {
         return RegCreateKeyExW(k.bogus, L"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out,
                                nullptr);
       }},
  };
  for (const Refusal& refusal : refusals) {
    ArgumentMachine machine;
    // Starts as a non-null handle, so that finding null afterwards proves the call cleared it
    // rather than left it alone.
    HKEY out = HKEY_LOCAL_MACHINE;
    EXPECT_NE(refusal.invoke(machine.keys(), &out), ERROR_SUCCESS) << refusal.what;
    EXPECT_EQ(out, nullptr) << refusal.what;
  }
}

// A failed RegGetValueW with RRF_ZEROONFAILURE leaves no earlier contents in the caller's buffer,
// whatever refused it.
TEST(RegistryArguments, GetValueZeroesTheBufferOnAnyRefusal) {
  // One machine serves all rows, since reading a value changes no key. It must come before the
  // table, which copies handles out of it.
  ArgumentMachine machine;
  // The rows fail at different stages: at the handle, at the flags, and at the type, where "v"
  // holds a REG_DWORD but a string is asked for. The buffer must be zeroed in all three.
  const struct {
    const char* what;
    HKEY key;
    DWORD flags;
  } refusals[] = {
      {"bogus handle", machine.keys().bogus, RRF_RT_ANY},
      {"both sub-key views", machine.keys().writable, RRF_RT_ANY | kBothSubkeyViews},
      {"wrong type", machine.keys().writable, RRF_RT_REG_SZ},
  };
  for (const auto& refusal : refusals) {
    BYTE buffer[8];
    // A non-zero fill makes the zeroes checked below attributable to the call.
    std::memset(buffer, 0xCC, sizeof(buffer));
    // Reset for each row because the call may write to it.
    DWORD size = sizeof(buffer);
    EXPECT_NE(RegGetValueW(refusal.key, nullptr, L"v", refusal.flags | RRF_ZEROONFAILURE, nullptr,
                           buffer, &size),
              ERROR_SUCCESS)
        << refusal.what;
    // All 8 bytes must be zero, though the stored value has 4: the buffer is cleared to the size
    // the caller gave, not to the size of the value.
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + sizeof(buffer)), std::vector<BYTE>(8, 0))
        << refusal.what;
  }
}

}  // namespace
