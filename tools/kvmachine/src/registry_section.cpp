/*
 * Turns the "registry" object of a description into a list of typed keys, then writes that list
 * through the Win32 registry calls. ParseRegistrySection splits a path into a root handle and a
 * subkey, encodes the values into the bytes that RegSetValueExW takes, and throws Failure on bad
 * input. WriteRegistry creates the keys, sets their values and flushes at the end. The two halves
 * share nothing but the RegistryKey list, so a mistake in the section is reported before its first
 * key is written.
 */
#include "registry_section.h"

#include <cstring>
#include <limits>

#include "failure.h"
#include "plat/text.h"

namespace kvmachine {
namespace {

using nlohmann::json;

struct RootName {
  const char* shortName;
  const char* longName;
  HKEY key;
};

const RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKU", "HKEY_USERS", HKEY_USERS},
};

// Finds the root by comparing the text before the first backslash with both spellings of each
// root, ignoring case: "HKLM\SOFTWARE\KOVO" gives HKEY_LOCAL_MACHINE and the subkey
// "SOFTWARE\KOVO". The key passed in must still have a null root, because a null root after the
// loop is the sign that no name matched.
void SplitKeyPath(const std::string& path, RegistryKey* key) {
  size_t slash = path.find('\\');
  std::string rootName = path.substr(0, slash);
  for (const RootName& root : kRoots) {
    if (plat::EqualsNoCase(rootName, root.shortName) || plat::EqualsNoCase(rootName, root.longName))
      key->root = root.key;
  }
  if (key->root == nullptr)
    throw Failure("registry key \"" + path + "\" does not start with HKLM, HKCU, HKCR or HKU");
  // A path without a backslash, such as "HKLM", becomes an empty subkey and is refused below, so a
  // description cannot put values on a root itself.
  std::string subKey = slash == std::string::npos ? "" : path.substr(slash + 1);
  if (subKey.empty() || subKey.front() == '\\' || subKey.back() == '\\' ||
      subKey.find("\\\\") != std::string::npos)
    throw Failure("registry key \"" + path + "\" needs a subkey path without empty components");
  key->subKey = plat::FromUtf8(subKey);
}

void AppendText(std::vector<BYTE>* data, const std::wstring& text) {
  // The layer counts text values in the caller's WCHARs, terminator included.
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // The size is in bytes: "AB" takes 3 * sizeof(wchar_t), the third character being the terminator
  // that c_str() guarantees.
  data->insert(data->end(), bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

template <typename Number>
void AppendNumber(std::vector<BYTE>* data, Number value) {
  // Least significant byte first, the order of REG_DWORD and REG_QWORD: a 32-bit 258 becomes 02 01
  // 00 00.
  for (size_t i = 0; i < sizeof(Number); ++i)
    data->push_back(static_cast<BYTE>(value >> (8 * i)));
}

std::vector<BYTE> ParseHex(const std::string& hex, const std::string& where) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    throw Failure(where + ": \"binary\" must be hex digits");
  };
  // Checked before the loop, which reads hex[i + 1] without a bound of its own. An empty text
  // passes and gives a value with no bytes.
  if (hex.size() % 2 != 0)
    throw Failure(where + ": \"binary\" needs an even number of hex digits");
  std::vector<BYTE> bytes;
  // The high digit comes first: "0aFF" gives 0 * 16 + 10 = 10 and 15 * 16 + 15 = 255.
  for (size_t i = 0; i < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return bytes;
}

uint64_t ParseUnsigned(const json& number, uint64_t max, const std::string& where) {
  if (number.is_number_unsigned() && number.get<uint64_t>() <= max)
    return number.get<uint64_t>();
  // The JSON parser stores non-negative whole numbers as unsigned, so this branch serves numbers
  // held as signed, for example when code built the json from an int. The sign is tested before
  // the cast, which would turn -1 into a huge value. Fractions, even 5.0, match neither branch and
  // are refused.
  if (number.is_number_integer() && number.get<int64_t>() >= 0 &&
      static_cast<uint64_t>(number.get<int64_t>()) <= max)
    return static_cast<uint64_t>(number.get<int64_t>());
  throw Failure(where + " must be a whole number from 0 to " + std::to_string(max));
}

RegistryValue ParseValue(const std::string& name, const json& given, const std::string& where) {
  RegistryValue value;
  value.name = plat::FromUtf8(name);
  if (given.is_string()) {
    value.type = REG_SZ;
    AppendText(&value.data, plat::FromUtf8(given.get<std::string>()));
    return value;
  }
  // With exactly one member, begin() below is the type name and its content, and a second type
  // cannot be ignored silently.
  if (!given.is_object() || given.size() != 1)
    throw Failure(where +
                  " must be a text or an object with one type member (sz, expand_sz, "
                  "multi_sz, dword, qword, binary)");
  const std::string& kind = given.begin().key();
  const json& content = given.begin().value();
  auto text = [&]() {
    if (!content.is_string())
      throw Failure(where + ": \"" + kind + "\" must be a text");
    return plat::FromUtf8(content.get<std::string>());
  };
  if (kind == "sz" || kind == "expand_sz") {
    value.type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
    AppendText(&value.data, text());
  } else if (kind == "multi_sz") {
    value.type = REG_MULTI_SZ;
    if (!content.is_array())
      throw Failure(where + ": \"multi_sz\" must be an array of texts");
    for (const json& item : content) {
      // An empty item would be a lone terminator, which readers of REG_MULTI_SZ take for the end
      // of the list.
      if (!item.is_string() || item.get<std::string>().empty())
        throw Failure(where + ": \"multi_sz\" items must be non-empty texts");
      AppendText(&value.data, plat::FromUtf8(item.get<std::string>()));
    }
    // The closing empty string ends the list: ["a", "bc"] is stored as a, 0, b, c, 0, 0, six
    // characters.
    AppendText(&value.data, L"");
  } else if (kind == "dword") {
    value.type = REG_DWORD;
    AppendNumber(&value.data, static_cast<uint32_t>(ParseUnsigned(
                                  content, std::numeric_limits<uint32_t>::max(), where)));
  } else if (kind == "qword") {
    value.type = REG_QWORD;
    AppendNumber(&value.data, ParseUnsigned(content, std::numeric_limits<uint64_t>::max(), where));
  } else if (kind == "binary") {
    value.type = REG_BINARY;
    if (!content.is_string())
      throw Failure(where + ": \"binary\" must be a hex text");
    value.data = ParseHex(content.get<std::string>(), where);
  } else {
    throw Failure(where + ": unknown value type \"" + kind + "\"");
  }
  return value;
}

// The Reg* calls return their error code directly, so the status is the number to report, not
// GetLastError().
std::string Win32Error(LSTATUS status) {
  return "Win32 error " + std::to_string(status);
}

// Closes a key opened through the layer whatever happens to the writes.
class OpenKey {
 public:
  OpenKey() = default;
  ~OpenKey() {
    if (key_ != nullptr)
      RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  // For a call that fills in the handle. Use it once per object: a second handle would overwrite
  // the first, which would then stay open.
  PHKEY out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::vector<RegistryKey> ParseRegistrySection(const json& section) {
  if (!section.is_object())
    throw Failure("\"registry\" must be an object of key paths (\"HKLM\\\\SOFTWARE\\\\...\")");
  std::vector<RegistryKey> keys;
  // Two spellings of one key, such as "HKLM\A" and "HKEY_LOCAL_MACHINE\A", stay separate entries;
  // when both set the same value, the later entry overwrites the earlier one on writing.
  for (const auto& [path, values] : section.items()) {
    RegistryKey key;
    key.path = path;
    SplitKeyPath(path, &key);
    if (!values.is_object())
      throw Failure("registry key \"" + path + "\" must be an object of values");
    for (const auto& [name, given] : values.items())
      key.values.push_back(
          ParseValue(name, given, "registry value \"" + path + "\" \"" + name + "\""));
    keys.push_back(std::move(key));
  }
  return keys;
}

// Stops at the first failing call without undoing anything: what was written before it stays, and
// the flush at the end is not reached. RegCreateKeyExW opens a key that already exists, so a
// repeated run replaces the listed values and leaves other values of the key alone.
void WriteRegistry(const std::vector<RegistryKey>& keys) {
  // Keys that every Windows machine has, so a 32-bit process can open HKLM\SOFTWARE at once.
  for (const wchar_t* standard : {L"SOFTWARE\\WOW6432Node", L"SOFTWARE\\Classes"}) {
    OpenKey open;
    LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, standard, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, open.out(), nullptr);
    if (status != ERROR_SUCCESS)
      throw Failure("cannot create the standard registry keys: " + Win32Error(status));
  }
  for (const RegistryKey& key : keys) {
    OpenKey open;
    // The 64-bit view, so a path through WOW6432Node lands exactly where the description says.
    LSTATUS status =
        RegCreateKeyExW(key.root, key.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, open.out(), nullptr);
    if (status != ERROR_SUCCESS)
      throw Failure("cannot create registry key \"" + key.path + "\": " + Win32Error(status));
    for (const RegistryValue& value : key.values) {
      status = RegSetValueExW(open.get(), value.name.c_str(), 0, value.type, value.data.data(),
                              static_cast<DWORD>(value.data.size()));
      if (status != ERROR_SUCCESS)
        throw Failure("cannot set registry value \"" + key.path + "\" \"" +
                      plat::ToUtf8(value.name) + "\": " + Win32Error(status));
    }
  }
  FlushRegistry();
}

void FlushRegistry() {
  // HKEY_CLASSES_ROOT needs no flush of its own: it is a view of the Software\Classes keys under
  // HKLM and HKCU.
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS}) {
    LSTATUS status = RegFlushKey(root);
    if (status != ERROR_SUCCESS)
      throw Failure("cannot write the registry's hive files: " + Win32Error(status));
  }
}

}  // namespace kvmachine
