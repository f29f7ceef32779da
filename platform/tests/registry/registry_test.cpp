/*
 * Drives the Win32 registry calls against a temporary machine root and checks their status codes,
 * the data they return and the files they leave under its registry folder. Every test makes its
 * TempMachine before its first registry call, so the predefined roots resolve inside that folder.
 * A change goes first to the hive's change log, and a flush or a long log moves it into the hive's
 * JSON file. The tests look at that path from three sides: through the calls themselves, through
 * HiveFile and Log, and through peer processes that share no memory with this one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "registry_peer_run.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::RunPeer;
using plat::testing::StartPeer;
using plat::testing::WaitForPeer;

using Bytes = std::vector<BYTE>;

// Copies the units as they are and adds no terminator, so the caller decides whether one is part
// of the data. L"no end" gives 6 units, which is how an unterminated REG_SZ is made.
Bytes WideBytes(std::wstring_view units) {
  Bytes bytes(units.size() * sizeof(WCHAR));
  std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}
// The bytes of a text with its terminator, as callers pass a REG_SZ.
Bytes TextBytes(const std::wstring& text) {
  // The one extra unit is the terminator that c_str() guarantees. An empty text therefore gives
  // one zero unit, not zero bytes.
  return WideBytes(std::wstring_view(text.c_str(), text.size() + 1));
}
// Takes the number's bytes as they lie in memory. The length follows from T, so callers name the
// type: NumberBytes<DWORD> gives 4 bytes and NumberBytes<QWORD> gives 8, whatever the literal's
// own type is.
template <typename T>
Bytes NumberBytes(T number) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &number, sizeof(T));
  return bytes;
}

// A key opened or created for the test, closed at the end of the scope.
class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    // A key that failed to open leaves the handle null, and there is nothing to close.
    if (key_ != nullptr)
      RegCloseKey(key_);
  }
  // A copy would close the same handle a second time, which by then is invalid or may belong to
  // another key.
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  // Lends the slot for a call to fill. A key already held is not closed first, so use one
  // ScopedKey for one open or create.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Marks the whole process as 32-bit until the scope ends. The flag outlives a test unless it is
// reset, and the destructor also runs when an ASSERT leaves the test early. It sets false rather
// than the earlier value, so these objects are not meant to be nested.
class ProcessIs32Bit {
 public:
  ProcessIs32Bit() { plat::SetProcessIs32Bit(true); }
  ~ProcessIs32Bit() { plat::SetProcessIs32Bit(false); }
};

// Asks for full access unless told otherwise, because most callers go on to write through the key.
// The view flags KEY_WOW64_32KEY and KEY_WOW64_64KEY travel in `access` too.
LSTATUS Create(HKEY root, const wchar_t* path, ScopedKey* key, REGSAM access = KEY_ALL_ACCESS,
               DWORD* disposition = nullptr) {
  return RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, key->out(), disposition);
}

// Opens for reading by default, so a test that writes or deletes through the handle has to pass
// KEY_ALL_ACCESS.
LSTATUS Open(HKEY root, const wchar_t* path, ScopedKey* key, REGSAM access = KEY_READ) {
  return RegOpenKeyExW(root, path, 0, access, key->out());
}

// Reads in the usual two steps: a call without a buffer asks for the size, and a second call
// fetches the bytes. Nothing may change the value in between, or the second call can answer
// ERROR_MORE_DATA.
LSTATUS ReadValue(HKEY key, const wchar_t* name, DWORD* type, Bytes* data) {
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (status != ERROR_SUCCESS)
    return status;
  // The 0xCC fill makes bytes that the call reports but does not write show up in a comparison.
  // With size 0 the vector may hand over a null pointer, which only asks for the size again, and
  // the data stays empty.
  data->assign(size, 0xCC);
  status = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
  data->resize(size);
  return status;
}

// False stands for any failure to open, not only for a missing key. The handle is closed again
// before the answer is used.
bool KeyExists(HKEY root, const wchar_t* path, REGSAM access = KEY_READ) {
  ScopedKey key;
  return Open(root, path, &key, access) == ERROR_SUCCESS;
}

// Reads only the hive's JSON file and not its change log, so a change shows here only after a
// flush or a fold. Text that is not JSON makes parse throw, which fails the test.
nlohmann::json HiveFile(const plat::testing::TempMachine& machine, const std::string& hive) {
  return nlohmann::json::parse(machine.ReadFile("registry/" + hive + ".json"));
}

// One row of the round-trip table: what is handed to RegSetValueExW, and what must then stand in
// the hive file and come back from a read.
struct TypedValue {
  const wchar_t* name;
  DWORD type;
  Bytes data;
  // Null means that the exact JSON is not compared, only its "type" member.
  nlohmann::json stored;  // how the hive file keeps it
};

// Builds the table anew for each caller, so the writing loop and the checking loop work from equal
// rows. A text with exactly one terminator at its end is kept as readable JSON. Rows that break
// that shape, such as one without a terminator, with a lone surrogate or with a zero in the
// middle, expect an entry with a "type" number instead.
std::vector<TypedValue> TypedValues() {
  std::wstring unterminated = L"no end";
  // The length is given because the literal holds zeros, and without it the string would stop
  // after "one". It counts 3 + 1 for "one", 3 + 1 for "two" and 1 for the zero that ends the list,
  // 9 in all.
  std::wstring list(L"one\0two\0\0", 9);
  return {
      {L"Text", REG_SZ, TextBytes(L"C:\\Program Files\\Kovo"), "C:\\Program Files\\Kovo"},
      {L"Empty", REG_SZ, TextBytes(L""), ""},
      {L"Wide", REG_SZ, TextBytes(L"caf\u00e9 \U0001F600"), "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {L"Expand",
       REG_EXPAND_SZ,
       TextBytes(L"%ProgramData%\\x"),
       {{"expand_sz", "%ProgramData%\\x"}}},
      {L"Dword", REG_DWORD, NumberBytes<DWORD>(0xDEADBEEF), {{"dword", 0xDEADBEEFu}}},
      {L"Qword",
       REG_QWORD,
       NumberBytes<QWORD>(0x0123456789ABCDEFull),
       {{"qword", 0x0123456789ABCDEFull}}},
      {L"List",
       REG_MULTI_SZ,
       WideBytes(list),
       {{"multi_sz", nlohmann::json::array({"one", "two"})}}},
      {L"Binary", REG_BINARY, Bytes{0x00, 0xFF, 0x10}, {{"type", 3}, {"hex", "00ff10"}}},
      {L"None", REG_NONE, Bytes{}, {{"type", 0}, {"hex", ""}}},
      // Bytes that do not fit their type exactly keep their type and every byte.
      {L"Unterminated", REG_SZ, WideBytes(unterminated), nullptr},
      {L"ShortDword", REG_DWORD, Bytes{1, 2, 3}, {{"type", 4}, {"hex", "010203"}}},
      {L"Surrogate", REG_SZ, WideBytes(std::wstring(L"a\xD800\0", 3)), nullptr},
      {L"EmbeddedNul", REG_SZ, WideBytes(std::wstring(L"a\0b\0", 4)), nullptr},
  };
}

// Writes the whole table, flushes, then checks it twice: as JSON in the file, and as bytes read
// back by way of a copied file.
TEST(RegistryValues, EveryTypeRoundTripsByteForByteThroughTheHiveFile) {
  plat::testing::TempMachine machine;
  {
    ScopedKey key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\Types", &key), ERROR_SUCCESS);
    for (const auto& value : TypedValues())
      ASSERT_EQ(RegSetValueExW(key.get(), value.name, 0, value.type, value.data.data(),
                               static_cast<DWORD>(value.data.size())),
                ERROR_SUCCESS)
          << value.name;
  }
  // A flush writes the hive file whole; until then the changes are in its log.
  ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // The result is a copy, which it has to be, since HiveFile returns a temporary that ends with
  // this statement. A name missing on the way gives null here rather than an error, and then fails
  // the comparisons in the loop below.
  auto stored =
      HiveFile(machine, "HKLM")["keys"]["SOFTWARE"]["keys"]["KOVO"]["keys"]["Types"]["values"];
  // A second machine with a copy of the file reads it from disk, not from this process's cache.
  plat::testing::TempMachine copy;
  // Only the hive file is copied and not a log, so a value that the flush had left behind would be
  // missing in the second machine.
  std::filesystem::copy_file(machine.Path("registry/HKLM.json"), copy.Path("registry/HKLM.json"));
  ScopedKey key;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\Types", &key), ERROR_SUCCESS);
  for (const auto& value : TypedValues()) {
    // Narrows the name unit by unit, which works because the names in the table are plain ASCII.
    SCOPED_TRACE(std::string(value.name, value.name + wcslen(value.name)));
    if (!value.stored.is_null()) {
      EXPECT_EQ(stored[plat::ToUtf8(value.name)], value.stored);
    } else {
      EXPECT_EQ(stored[plat::ToUtf8(value.name)]["type"], value.type);
    }
    // 0xFFFF is no type used in the table, so a type that the call leaves unset is noticed.
    DWORD type = 0xFFFF;
    Bytes data;
    ASSERT_EQ(ReadValue(key.get(), value.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, value.type);
    EXPECT_EQ(data, value.data);
  }
}

// Walks one value through the cases of a caller's buffer: none, one unit too short, large enough,
// and a buffer without a size.
TEST(RegistryValues, SizesAreAskedForAndShortBuffersGetMoreData) {
  plat::testing::TempMachine machine;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Kovo", L"Name", REG_SZ, L"abc",
                            4 * sizeof(WCHAR)),
            ERROR_SUCCESS);
  ScopedKey key;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Kovo", &key), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), L"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 4 * sizeof(WCHAR));

  WCHAR buffer[8];
  // The marks show which units the call has written, which zeros could not do next to a
  // terminator.
  std::wmemset(buffer, L'#', 8);
  // Room for 3 units where "abc" with its terminator needs 4. The call must refuse, report the 4
  // it needs and leave buffer[3] alone.
  size = 3 * sizeof(WCHAR);
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                             &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 4 * sizeof(WCHAR));
  EXPECT_EQ(buffer[3], L'#') << "nothing is written past the caller's size";

  size = sizeof(buffer);
  ASSERT_EQ(RegQueryValueExW(key.get(), L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 4 * sizeof(WCHAR));
  EXPECT_STREQ(buffer, L"abc");

  EXPECT_EQ(RegQueryValueExW(key.get(), L"Missing", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // A buffer whose size is not given cannot be filled within bounds, so the call refuses it.
  EXPECT_EQ(RegQueryValueExW(key.get(), L"Name", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                             nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST(RegistryValues, GetValueFiltersTypesTerminatesAndExpands) {
  plat::testing::TempMachine machine;
  ScopedKey key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", &key), ERROR_SUCCESS);
  DWORD port = 8443;
  ASSERT_EQ(RegSetValueExW(key.get(), L"Port", 0, REG_DWORD, reinterpret_cast<BYTE*>(&port), 4),
            ERROR_SUCCESS);
  // Stored as 4 units without a terminator, for the reads further down that have to add one.
  std::wstring bare = L"bare";
  ASSERT_EQ(
      RegSetValueExW(key.get(), L"Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>(bare.data()),
                     static_cast<DWORD>(bare.size() * sizeof(WCHAR))),
      ERROR_SUCCESS);
  ASSERT_TRUE(SetEnvironmentVariableW(L"KOVO_REGISTRY_TEST", L"expanded"));
  std::wstring pattern = L"%KOVO_REGISTRY_TEST%\\tail";
  ASSERT_EQ(RegSetValueExW(key.get(), L"Pattern", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE*>(pattern.c_str()),
                           static_cast<DWORD>((pattern.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);

  DWORD number = 0, type = 0, size = sizeof(number);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", L"Port", RRF_RT_REG_DWORD, &type,
                         &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 8443u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));

  // Starts non-zero, so that the zero found after the failed read can only come from the call.
  QWORD wide = 0x1111111111111111ull;
  size = sizeof(wide);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", L"Port",
                         RRF_RT_REG_QWORD | RRF_ZEROONFAILURE, nullptr, &wide, &size),
            ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(wide, 0u) << "RRF_ZEROONFAILURE clears the buffer";
  size = sizeof(number);
  EXPECT_EQ(RegGetValueW(key.get(), nullptr, L"Missing", RRF_RT_ANY, nullptr, &number, &size),
            ERROR_FILE_NOT_FOUND);
  // A missing subkey gives the same answer as a missing value, so a caller cannot tell the two
  // apart by the status.
  EXPECT_EQ(RegGetValueW(key.get(), L"NoSuchKey", L"Port", RRF_RT_ANY, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);

  // A text stored without its terminator comes back with one, and its size counts it.
  WCHAR text[64];
  size = 0;
  EXPECT_EQ(RegGetValueW(key.get(), nullptr, L"Bare", RRF_RT_REG_SZ, nullptr, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 5 * sizeof(WCHAR));
  // 4 units would hold the stored "bare" but not the terminator that RegGetValueW adds, so the
  // answer is ERROR_MORE_DATA and the size asked for is 5 units.
  size = 4 * sizeof(WCHAR);
  EXPECT_EQ(RegGetValueW(key.get(), nullptr, L"Bare", RRF_RT_REG_SZ, nullptr, text, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 5 * sizeof(WCHAR));
  size = sizeof(text);
  ASSERT_EQ(RegGetValueW(key.get(), nullptr, L"Bare", RRF_RT_REG_SZ, nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, L"bare");

  // A REG_EXPAND_SZ value passes a filter for REG_SZ because it is expanded first, and it is then
  // reported as REG_SZ. The size is that of the expanded text: 8 + 1 + 4 units and a terminator
  // make 14.
  size = sizeof(text);
  ASSERT_EQ(RegGetValueW(key.get(), nullptr, L"Pattern", RRF_RT_REG_SZ, &type, text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, L"expanded\\tail");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, (wcslen(L"expanded\\tail") + 1) * sizeof(WCHAR));
  // With RRF_NOEXPAND the pattern comes back as it was stored, with its percent signs and its own
  // type.
  size = sizeof(text);
  ASSERT_EQ(RegGetValueW(key.get(), nullptr, L"Pattern", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                         text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), pattern);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  // Asking for the REG_EXPAND_SZ type without RRF_NOEXPAND contradicts itself, since expansion
  // would change the type. The flags are refused before the value matters.
  size = sizeof(text);
  EXPECT_EQ(
      RegGetValueW(key.get(), nullptr, L"Pattern", RRF_RT_REG_EXPAND_SZ, nullptr, text, &size),
      ERROR_INVALID_PARAMETER);
}

TEST(RegistryKeys, NamesIgnoreCaseAndKeepIt) {
  plat::testing::TempMachine machine;
  // Created out of order and in mixed case, so the enumeration below shows both the sorting and
  // the kept spelling.
  for (const wchar_t* name : {L"gamma", L"Alpha", L"BETA"}) {
    ScopedKey key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, (std::wstring(L"Software\\Kovo\\") + name).c_str(), &key),
              ERROR_SUCCESS);
  }
  DWORD disposition = 0;
  {
    ScopedKey key;
    ASSERT_EQ(
        Create(HKEY_CURRENT_USER, L"SOFTWARE\\kovo\\ALPHA", &key, KEY_ALL_ACCESS, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  }
  // Trailing and doubled backslashes name the same key; a leading one is a bad path.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"software\\\\KOVO\\beta\\"));
  ScopedKey rooted;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, L"\\software\\KOVO", &rooted), ERROR_BAD_PATHNAME);

  ScopedKey kovo;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Kovo", &kovo, KEY_ALL_ACCESS), ERROR_SUCCESS);
  // Two writes that differ only in the case of the name hit one value: the second replaces the
  // data, 1 by 2, while the first spelling "Count" stays.
  DWORD one = 1, two = 2;
  ASSERT_EQ(RegSetValueExW(kovo.get(), L"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(kovo.get(), L"COUNT", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(kovo.get(), L"a", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"),
                           2 * sizeof(WCHAR)),
            ERROR_SUCCESS);

  std::vector<std::wstring> names;
  WCHAR name[16];
  DWORD index = 0;
  for (;; ++index) {
    // The count goes in as the buffer's capacity and comes out as the name's length without its
    // terminator, so it has to be set again in each round.
    DWORD count = 16;
    LSTATUS status =
        RegEnumKeyExW(kovo.get(), index, name, &count, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS)
      break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    EXPECT_EQ(count, wcslen(name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"BETA", L"gamma"}));
  DWORD shortName = 5;  // "Alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(kovo.get(), 0, name, &shortName, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);

  // Index 1 is "Count" because values sort without regard to case and "a" comes first. By plain
  // character code, 'C' would come before 'a'.
  DWORD count = 16, type = 0, data = 0, size = sizeof(data);
  ASSERT_EQ(RegEnumValueW(kovo.get(), 1, name, &count, nullptr, &type,
                          reinterpret_cast<BYTE*>(&data), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(name, L"Count");
  EXPECT_EQ(data, 2u);
  // Index 2 is already past the end, since "Count" and "COUNT" are one value.
  count = 16;
  EXPECT_EQ(RegEnumValueW(kovo.get(), 2, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // The longest names are counted in characters without a terminator, so "Alpha" and "Count" give
  // 5. The longest value is counted in bytes and includes the terminator stored with "x".
  DWORD subkeys = 0, maxSubkey = 0, values = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyW(kovo.get(), nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr,
                             &values, &maxValueName, &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 3u);
  EXPECT_EQ(maxSubkey, 5u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxValueName, 5u);
  EXPECT_EQ(maxValue, 2 * sizeof(WCHAR));
}

TEST(RegistryKeys, AKeyWithSubkeysCannotBeDeletedButATreeCan) {
  plat::testing::TempMachine machine;
  // Makes the missing keys along the path as well as the value. The literal holds the four bytes
  // of the DWORD 1 in little-endian order, here and in the calls below.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Kovo\\Parent\\Child", L"v", REG_DWORD,
                            "\1\0\0\0", 4),
            ERROR_SUCCESS);
  // The child has to go first. Once it is deleted, the same call on the parent succeeds, and a
  // further one finds nothing.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Kovo\\Parent"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(
      RegDeleteKeyExW(HKEY_CURRENT_USER, L"Software\\Kovo\\Parent\\Child", KEY_WOW64_64KEY, 0),
      ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Kovo\\Parent"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Kovo\\Parent"), ERROR_FILE_NOT_FOUND);
  // An empty path names the root itself, which must not be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);

  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Kovo\\Tree\\A\\B", L"v", REG_DWORD,
                            "\1\0\0\0", 4),
            ERROR_SUCCESS);
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Kovo\\Tree", L"w", REG_DWORD, "\1\0\0\0", 4),
      ERROR_SUCCESS);
  {
    ScopedKey tree;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Kovo\\Tree", &tree, KEY_ALL_ACCESS),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(tree.get(), nullptr), ERROR_SUCCESS);  // empties the key, keeps it
    // Both start at 9, so the zeros checked below must come from the call.
    DWORD subkeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(tree.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys + values, 0u);
  }
  // The tree is filled again because the delete with a null path emptied it. Given a path,
  // RegDeleteTreeW removes the named key as well, so a second call no longer finds it.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Kovo\\Tree\\A\\B", L"v", REG_DWORD,
                            "\1\0\0\0", 4),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kovo\\Tree"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Kovo\\Tree"));
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Kovo\\Tree"), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryKeys, HandlesAnswerInvalidHandleAndKeyDeleted) {
  plat::testing::TempMachine machine;
  ScopedKey key;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Kovo\\Doomed", &key), ERROR_SUCCESS);
  // Deletes the key by its path while a handle to it is open. The handle is still known, so its
  // calls answer ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Kovo\\Doomed"), ERROR_SUCCESS);
  EXPECT_EQ(
      RegSetValueExW(key.get(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4),
      ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), L"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);

  // The access asked for stays with the handle, even for the caller that has just created the key:
  // a write through a KEY_READ handle is refused.
  ScopedKey readOnly;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Kovo\\ReadOnly", &readOnly, KEY_READ),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(readOnly.get(), L"v", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>("\1\0\0\0"), 4),
            ERROR_ACCESS_DENIED);

  ScopedKey missing;
  EXPECT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Nowhere", &missing), ERROR_FILE_NOT_FOUND);
  // ScopedKey relies on this: a failed open must leave the handle null, or the destructor would
  // try to close it.
  EXPECT_EQ(missing.get(), nullptr);
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(RegQueryValueExW(bogus, L"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
  // Closing a predefined root succeeds and leaves it usable.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // A plain HKEY, because the test closes it by hand twice, and a ScopedKey would close it once
  // more. The second close must be told that the handle is gone.
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kovo", 0, KEY_READ, &closed),
            ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
}

TEST(RegistryViews, The32BitViewOfSoftwareIsWow6432Node) {
  plat::testing::TempMachine machine;
  // Asked for explicitly by a 64-bit process.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", L"Seen", REG_SZ, L"64",
                            3 * sizeof(WCHAR)),
            ERROR_SUCCESS);
  {
    // The path is the same as the one just written, but the 32-bit view makes it another key, so
    // "32" does not overwrite "64".
    ScopedKey key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", &key, KEY_ALL_ACCESS | KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), L"Seen", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"32"),
                             3 * sizeof(WCHAR)),
              ERROR_SUCCESS);
  }
  WCHAR text[8];
  DWORD size = sizeof(text);
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO", L"Seen", RRF_RT_REG_SZ,
                         nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, L"32");
  size = sizeof(text);
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", L"Seen",
                         RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, L"32");

  // A process marked 32-bit is redirected without asking; KEY_WOW64_64KEY reaches the 64-bit view.
  ProcessIs32Bit thirtyTwoBit;
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\Fan", L"Mode", REG_DWORD,
                            "\2\0\0\0", 4),
            ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\Fan"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO\\Fan",
                        KEY_READ | KEY_WOW64_64KEY));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\Fan", KEY_READ | KEY_WOW64_64KEY));
  // Naming WOW6432Node does not redirect a second time.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO\\Fan"));

  // The view travels with the handle.
  ScopedKey software64;
  // This handle is opened in the 64-bit view although the process counts as 32-bit by now. A read
  // relative to it must stay in that view and find "64".
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE", &software64, KEY_READ | KEY_WOW64_64KEY),
            ERROR_SUCCESS);
  size = sizeof(text);
  ASSERT_EQ(RegGetValueW(software64.get(), L"KOVO", L"Seen", RRF_RT_REG_SZ, nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, L"64");
  ScopedKey software32;
  // Without a flag the marked process gets the 32-bit view. The handle passes it on to the KOVO
  // key opened beneath it, which answers "32".
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE", &software32), ERROR_SUCCESS);
  ScopedKey kovo32;
  ASSERT_EQ(Open(software32.get(), L"KOVO", &kovo32), ERROR_SUCCESS);
  size = sizeof(text);
  ASSERT_EQ(RegGetValueW(kovo32.get(), nullptr, L"Seen", RRF_RT_REG_SZ, nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, L"32");

  // HKCU is shared by both views, and HKCR is HKLM\SOFTWARE\Classes for both.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Kovo", L"v", REG_DWORD, "\1\0\0\0", 4),
            ERROR_SUCCESS);
  // The value was written by a process marked 32-bit. Finding its key through the 64-bit view
  // shows that nothing under HKCU was redirected.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Kovo", KEY_READ | KEY_WOW64_64KEY));
  ASSERT_EQ(
      RegSetKeyValueW(HKEY_CLASSES_ROOT, L"CLSID\\{1}", nullptr, REG_SZ, L"cls", 4 * sizeof(WCHAR)),
      ERROR_SUCCESS);
  EXPECT_TRUE(
      KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{1}", KEY_READ | KEY_WOW64_64KEY));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{1}"));
}

TEST(RegistryFiles, MalformedEntriesOfAHandEditedHiveAreSkipped) {
  plat::testing::TempMachine machine;
  // "Good" is the one sound value. "Bad" has text for a number, "Odd" has three hex digits, which
  // make no whole number of bytes, and "Huge" is 2^32, one more than a DWORD holds. Among the
  // keys, "Not\\Allowed" is JSON for a name with one backslash in it, the path separator, and
  // "Broken" is a number instead of an object.
  machine.WriteFile("registry/HKCU.json", R"({"keys": {"Software": {
      "values": {"Good": {"dword": 7}, "Bad": {"dword": "seven"}, "Odd": {"type": 3, "hex": "abc"},
                 "Huge": {"dword": 4294967296}},
      "keys": {"Fine": {}, "Not\\Allowed": {}, "Broken": 5}}}})");
  DWORD number = 0, size = sizeof(number);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software", L"Good", RRF_RT_REG_DWORD, nullptr,
                         &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 7u);
  // One bad entry does not spoil the hive: it looks like a missing value, while its neighbours
  // stay readable.
  for (const wchar_t* bad : {L"Bad", L"Odd", L"Huge"})
    EXPECT_EQ(
        RegGetValueW(HKEY_CURRENT_USER, L"Software", bad, RRF_RT_ANY, nullptr, nullptr, &size),
        ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Fine"));
  EXPECT_TRUE(
      KeyExists(HKEY_CURRENT_USER, L"Software\\Broken"));  // an empty key, as far as can be told

  // What cannot be read is kept when the file is written again, unless a caller replaces it.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software", L"odd", REG_DWORD, "\1\0\0\0", 4),
            ERROR_SUCCESS);
  // Until the flush, the new value is only in the log and the JSON file is not rewritten.
  ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  auto software = HiveFile(machine, "HKCU")["keys"]["Software"];
  EXPECT_EQ(software["values"]["Bad"], nlohmann::json({{"dword", "seven"}}));
  EXPECT_EQ(software["values"]["Huge"], nlohmann::json({{"dword", 4294967296u}}));
  // The new value took the place of the unreadable "Odd", whose name differs only in case, and
  // brought its own spelling. Without that, the file would hold two entries for one name.
  EXPECT_FALSE(software["values"].contains("Odd"));
  EXPECT_EQ(software["values"]["odd"], nlohmann::json({{"dword", 1}}));
  EXPECT_EQ(software["keys"]["Not\\Allowed"], nlohmann::json::object());
  EXPECT_EQ(software["keys"]["Broken"], 5);

  // Text that is no JSON at all is another matter than a bad entry: the whole hive becomes
  // unreadable. This process has already loaded the earlier file, and it must not go on answering
  // from that.
  machine.WriteFile("registry/HKCU.json", "{ not json");
  EXPECT_EQ(
      RegGetValueW(HKEY_CURRENT_USER, L"Software", L"Good", RRF_RT_ANY, nullptr, nullptr, &size),
      ERROR_CANTREAD);
  EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software", L"Good", REG_DWORD, "\1\0\0\0", 4),
            ERROR_CANTREAD);
  EXPECT_EQ(machine.ReadFile("registry/HKCU.json"), "{ not json")
      << "a hive that cannot be read is never replaced";
}

// A nesting of `depth` keys named "k" below HKCU's root, as a hive file.
std::string NestedHive(size_t depth) {
  // Each level opens two braces, one for the key and one for its "keys", and the second loop
  // closes both. Depth 1 gives {"keys":{"k":{}}}. Plain loops build the text, so a great depth
  // costs no stack here.
  std::string text;
  for (size_t i = 0; i < depth; ++i)
    text += R"({"keys":{"k":)";
  text += "{}";
  for (size_t i = 0; i < depth; ++i)
    text += "}}";
  return text;
}

TEST(RegistryFiles, KeysNestAsDeepAsWindowsAllowsAndNoDeeper) {
  plat::testing::TempMachine machine;
  std::wstring path = L"k";
  // Starts from one "k" and adds 511 more, which makes 512 keys, the deepest path that must work.
  for (int i = 1; i < 512; ++i)
    path += L"\\k";
  machine.WriteFile("registry/HKCU.json", NestedHive(512));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, path.c_str()));
  HKEY key = nullptr;
  // One key more would be the 513th level. The call must refuse it, leave the handle null and
  // write nothing to the hive file.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (path + L"\\k").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(machine.ReadFile("registry/HKCU.json"), NestedHive(512));

  // Far deeper than that: refused as a damaged hive, without following it to the end.
  for (size_t depth : {513u, 100'000u}) {
    // 513 lies one past the depth that was accepted above, so the limit is checked from both
    // sides.
    SCOPED_TRACE(depth);
    machine.WriteFile("registry/HKCU.json", NestedHive(depth));
    DWORD size = 0;
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"k", L"x", RRF_RT_ANY, nullptr, nullptr, &size),
              ERROR_CANTREAD);
    EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"k", L"x", REG_DWORD, "\1\0\0\0", 4),
              ERROR_CANTREAD);
  }
}

TEST(RegistryFiles, AFullDiskAnswersDiskFullAndKeepsTheHive) {
  plat::testing::TempMachine machine;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software", L"Kept", REG_DWORD, "\1\0\0\0", 4),
            ERROR_SUCCESS);
  // Besides writing the hive file, this flush must leave no log behind: the symlink made below
  // needs that name to be free, and symlink fails on one that exists.
  ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  const std::string before = machine.ReadFile("registry/HKCU.json");
  // Answers only the status of the read, so it tells whether the value is there and not what
  // number it holds.
  auto valueIs = [](const wchar_t* name) {
    DWORD number = 0, size = sizeof(number);
    return RegGetValueW(HKEY_CURRENT_USER, L"Software", name, RRF_RT_REG_DWORD, nullptr, &number,
                        &size);
  };
  // A change goes to the log, where a full disk answers every write.
  ASSERT_EQ(symlink("/dev/full", machine.Path("registry/HKCU.changes.jsonl").c_str()), 0);
  EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software", L"Lost", REG_DWORD, "\2\0\0\0", 4),
            ERROR_DISK_FULL);
  EXPECT_EQ(machine.ReadFile("registry/HKCU.json"), before);
  EXPECT_EQ(valueIs(L"Kept"), ERROR_SUCCESS);
  // A change that could not be logged must not show in this process either. Otherwise it would
  // read a value that no other process can see and that is gone after a restart.
  EXPECT_EQ(valueIs(L"Lost"), ERROR_FILE_NOT_FOUND);

  // A flush writes the whole hive file anew: the change stays in the log when it cannot.
  ASSERT_EQ(unlink(machine.Path("registry/HKCU.changes.jsonl").c_str()), 0);
  // With the link gone the log can be written again, so this change is answered as done and has to
  // survive the failed flush that follows.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software", L"Logged", REG_DWORD, "\3\0\0\0", 4),
            ERROR_SUCCESS);
  // The new hive text is written under this name first. With the link in its place those writes
  // fail, and HKCU.json keeps its old content.
  ASSERT_EQ(symlink("/dev/full", machine.Path("registry/.HKCU.json.new").c_str()), 0);
  EXPECT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_DISK_FULL);
  EXPECT_EQ(machine.ReadFile("registry/HKCU.json"), before);
  EXPECT_EQ(valueIs(L"Logged"), ERROR_SUCCESS);
}

TEST(RegistryFiles, AKeyWithManyValuesLoadsEveryNameOnce) {
  plat::testing::TempMachine machine;
  nlohmann::json values = nlohmann::json::object();
  for (int i = 0; i < 20'000; ++i)
    values["Value" + std::to_string(i)] = {{"dword", i}};
  values["VALUE7"] = {{"dword", 99}};  // the same name as Value7 but for case: one is kept
  machine.WriteFile("registry/HKCU.json",
                    nlohmann::json{{"keys", {{"Big", {{"values", values}}}}}}.dump());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Big", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD count = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The file holds 20,001 entries, and two of them are one name to the registry. Which of the two
  // numbers is kept is not checked.
  EXPECT_EQ(count, 20'000u);
  DWORD number = 0, size = sizeof(number);
  EXPECT_EQ(RegGetValueW(key, nullptr, L"value19999", RRF_RT_REG_DWORD, nullptr, &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 19'999u);
  RegCloseKey(key);
}

TEST(RegistryProcesses, AValueWrittenByOneProcessIsReadByAnother) {
  plat::testing::TempMachine machine;
  // The peer's exit status says what it found: 0 for the expected text, 1 for another text and 2
  // for no such value. This first run shows that the value is not there before the write.
  EXPECT_EQ(RunPeer({"expect", "FromTest", "first"}), 2);
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\KovoPeer", L"FromTest", REG_SZ, L"first",
                            6 * sizeof(WCHAR)),
            ERROR_SUCCESS);
  EXPECT_EQ(RunPeer({"expect", "FromTest", "first"}), 0);

  // This process has the hive in its cache by now; the other's change must still be seen.
  ASSERT_EQ(RunPeer({"write", "FromPeer", "hello"}), 0);
  WCHAR text[32];
  DWORD size = sizeof(text);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\KovoPeer", L"frompeer", RRF_RT_REG_SZ,
                         nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, L"hello");

  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\KovoPeer", L"FromTest", REG_SZ,
                            L"second", 7 * sizeof(WCHAR)),
            ERROR_SUCCESS);
  EXPECT_EQ(RunPeer({"expect", "FromTest", "first"}), 1);
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
  plat::testing::TempMachine machine;
  constexpr int kCount = 150;
  // StartPeer does not wait, so both peers can write while the two threads below do the same. That
  // makes three processes and four writers on one hive.
  pid_t first = StartPeer({"write-many", "p", std::to_string(kCount)});
  pid_t second = StartPeer({"write-many", "q", std::to_string(kCount)});
  // The ASSERT inside ends only this writer, not the test. A value it did not write is then missed
  // by the count and the loop below.
  auto writeMany = [](const std::wstring& prefix) {
    for (int i = 0; i < kCount; ++i) {
      DWORD number = static_cast<DWORD>(i);
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\KovoPeer",
                                (prefix + std::to_wstring(i)).c_str(), REG_DWORD, &number,
                                sizeof(number)),
                ERROR_SUCCESS);
    }
  };
  std::thread t1(writeMany, L"t");
  std::thread t2(writeMany, L"u");
  t1.join();
  t2.join();
  // Waits for the peers before the hive is counted. A peer that could not be started gives -1 and
  // fails here too.
  ASSERT_EQ(WaitForPeer(first), 0);
  ASSERT_EQ(WaitForPeer(second), 0);

  ScopedKey key;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, L"Software\\KovoPeer", &key), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The four prefixes keep the names apart, so 4 times 150 makes 600 values. A writer that saved
  // over another's change would leave fewer.
  EXPECT_EQ(values, 4u * kCount);
  for (const wchar_t* prefix : {L"p", L"q", L"t", L"u"}) {
    for (int i = 0; i < kCount; ++i) {
      // The starting number is above any index that is written, so a read that sets nothing cannot
      // pass.
      DWORD number = 0xFFFFFFFF, size = sizeof(number);
      std::wstring name = prefix + std::to_wstring(i);
      ASSERT_EQ(
          RegGetValueW(key.get(), nullptr, name.c_str(), RRF_RT_REG_DWORD, nullptr, &number, &size),
          ERROR_SUCCESS);
      EXPECT_EQ(number, static_cast<DWORD>(i));
    }
  }
}

std::string Log(const plat::testing::TempMachine& machine) {
  return machine.ReadFile("registry/HKCU.changes.jsonl");
}

// Writes under the key that the peer program also uses, so its "expect" runs can check the value.
// The size counts the terminator.
LSTATUS SetText(const wchar_t* name, const std::wstring& text) {
  return RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\KovoPeer", name, REG_SZ, text.c_str(),
                         static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

TEST(RegistryProcesses, ALineLeftUnfinishedByAKilledWriterIsNoChangeAndIsWrittenOver) {
  plat::testing::TempMachine machine;
  ASSERT_EQ(SetText(L"FromTest", L"first"), ERROR_SUCCESS);
  const std::string whole = Log(machine);
  // The added piece has no closing bracket and no line end, as when a writer dies in the middle of
  // a write. The lines before it are complete and must still count.
  machine.WriteFile("registry/HKCU.changes.jsonl",
                    whole + R"([{"op":"set","key":["Software","KovoPeer"],"name":"Half")");
  EXPECT_EQ(RunPeer({"expect", "FromTest", "first"}), 0);
  EXPECT_EQ(RunPeer({"expect", "Half", "x"}), 2);

  ASSERT_EQ(SetText(L"FromTest", L"second"), ERROR_SUCCESS);
  // The new line has to replace the unfinished piece. Added behind it, the two would form one
  // broken line, and the change just answered as done would be lost.
  EXPECT_EQ(Log(machine).find("Half"), std::string::npos);
  EXPECT_EQ(RunPeer({"expect", "FromTest", "second"}), 0);
}

TEST(RegistryProcesses, AWholeLineThatIsNoChangeIsADamagedHiveLeftAsItIs) {
  plat::testing::TempMachine machine;
  ASSERT_EQ(SetText(L"FromTest", L"first"), ERROR_SUCCESS);
  // This line ends properly, so it cannot pass for a write that was cut short. Skipping it could
  // hide a lost change, so the hive counts as damaged.
  const std::string damaged = Log(machine) + "[{\"op\":\"explode\",\"key\":[]}]\n";
  machine.WriteFile("registry/HKCU.changes.jsonl", damaged);
  // The peer answers 3 for reading and for writing alike, although the first line still holds a
  // sound "FromTest". The log must then be the same byte for byte.
  EXPECT_EQ(RunPeer({"expect", "FromTest", "first"}), 3);
  EXPECT_EQ(RunPeer({"write", "FromPeer", "lost"}), 3);
  EXPECT_EQ(Log(machine), damaged);
}

TEST(RegistryProcesses, ARegistryFolderMadeAgainIsReadAgain) {
  plat::testing::TempMachine machine;
  ASSERT_EQ(SetText(L"FromTest", L"first"), ERROR_SUCCESS);
  std::filesystem::remove_all(machine.Path("registry"));
  // The other process's change counter starts over and reaches the value this process holds.
  ASSERT_EQ(RunPeer({"write", "FromPeer", "hello"}), 0);
  DWORD size = 0;
  // This process wrote the value itself and may still hold it in memory. An equal change counter
  // is thus not enough to show that what it holds is current.
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\KovoPeer", L"FromTest", RRF_RT_ANY, nullptr,
                         nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\KovoPeer", L"FromPeer", RRF_RT_ANY, nullptr,
                         nullptr, &size),
            ERROR_SUCCESS);
}

TEST(RegistryProcesses, ALongLogIsFoldedIntoTheHiveFile) {
  plat::testing::TempMachine machine;
  // Enough to force a fold: each text has at least 41 characters, so 2000 of them take over 82,000
  // bytes, more than the 64 KiB that the log is checked against. No flush is called here, so the
  // fold comes from the writes themselves.
  constexpr int kCount = 2000;
  const std::wstring padding(40, L'x');
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(SetText((L"Value" + std::to_wstring(i)).c_str(), padding + std::to_wstring(i)),
              ERROR_SUCCESS);
  EXPECT_LT(Log(machine).size(), 64u << 10) << "the log started over after the fold";
  auto stored = HiveFile(machine, "HKCU")["keys"]["Software"]["keys"]["KovoPeer"]["values"];
  EXPECT_EQ(stored["Value0"], plat::ToUtf8(padding) + "0");
  // Samples the first, the middle and the last value: 0, 1000 and 1999. The later ones may still
  // be in the log, so the peer has to put file and log together.
  for (int i : {0, kCount / 2, kCount - 1})
    EXPECT_EQ(
        RunPeer({"expect", "Value" + std::to_string(i), plat::ToUtf8(padding) + std::to_string(i)}),
        0)
        << i;
}

TEST(RegistryKeys, FlushChecksTheHandle) {
  plat::testing::TempMachine machine;
  ScopedKey key;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kovo", &key), ERROR_SUCCESS);
  // A flush works through an opened key as well as through its predefined root, while a number
  // that is no handle is refused.
  EXPECT_EQ(RegFlushKey(key.get()), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegFlushKey(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x4321))),
            ERROR_INVALID_HANDLE);
}

}  // namespace
