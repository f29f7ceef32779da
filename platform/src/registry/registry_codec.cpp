/*
 * Converts between a key tree and the JSON of a hive file. KeyFromJson descends through
 * KeyFromJsonAt, which reads values with ValueOf and sets aside in Key::unread what it cannot
 * take; KeyToJson starts from that remainder and lays the live subkeys and values over it. A short
 * value form is written only when reading it gives back the same bytes, and ValueJson falls back
 * to type and hex otherwise. The change log uses the same value forms through ValueToJson and
 * ValueFromJson.
 */
#include "registry_codec.h"

#include <cstring>
#include <memory>
#include <optional>

#include "plat/text.h"
#include "win32/registry.h"

namespace plat::registry {

namespace {

using Json = nlohmann::json;

// Copies the bytes instead of casting the pointer, since a byte buffer need not be aligned for
// wchar_t. Data that ends inside a unit has no text form; empty data gives an empty text, which
// the callers refuse for want of a terminator.
std::optional<std::wstring> WideUnits(const std::vector<BYTE>& data) {
  if (data.size() % sizeof(wchar_t) != 0)
    return std::nullopt;
  std::wstring units(data.size() / sizeof(wchar_t), L'\0');
  if (!data.empty())
    std::memcpy(units.data(), data.data(), data.size());
  return units;
}

std::vector<BYTE> WideBytes(std::wstring_view units) {
  std::vector<BYTE> data(units.size() * sizeof(wchar_t));
  if (!units.empty())
    std::memcpy(data.data(), units.data(), data.size());
  return data;
}

// True when the text survives the trip through the file's UTF-8 unchanged.
bool KeepsInUtf8(std::wstring_view text) {
  return text.find(L'\0') == std::wstring_view::npos && plat::FromUtf8(plat::ToUtf8(text)) == text;
}

std::optional<std::wstring> CleanText(const std::vector<BYTE>& data) {
  auto units = WideUnits(data);
  if (!units || units->empty() || units->back() != L'\0')
    return std::nullopt;
  // Only the final NUL is dropped, because TextBytes adds exactly one back. An earlier NUL makes
  // KeepsInUtf8 fail, and the value goes to hex.
  units->pop_back();
  if (!KeepsInUtf8(*units))
    return std::nullopt;
  return units;
}

// Takes a REG_MULTI_SZ apart, or gives nothing when the list could not be rebuilt byte for byte.
// The units a, NUL, b, NUL, NUL lose the list's NUL and then the last item's, which leaves a, NUL,
// b and so the items a and b.
std::optional<std::vector<std::wstring>> CleanList(const std::vector<BYTE>& data) {
  auto units = WideUnits(data);
  if (!units || units->empty() || units->back() != L'\0')
    return std::nullopt;
  std::vector<std::wstring> items;
  // A lone NUL is the empty list, and ValueOf builds the same single NUL from an empty array.
  if (units->size() == 1)
    return items;
  // Each item ends with its own NUL and the list with one more.
  std::wstring_view body(units->data(), units->size() - 1);
  if (body.back() != L'\0')
    return std::nullopt;
  body.remove_suffix(1);
  size_t start = 0;
  // The bound is inclusive so that an empty body still goes round once: two NULs alone give one
  // empty item, which is refused and sends the value to hex.
  while (start <= body.size()) {
    size_t end = body.find(L'\0', start);
    if (end == std::wstring_view::npos)
      end = body.size();
    std::wstring_view item = body.substr(start, end - start);
    if (item.empty() || !KeepsInUtf8(item))
      return std::nullopt;
    items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

// The caller must have checked that data holds at least sizeof(T) bytes. The bytes are taken in
// the machine's own order, as NumberBytes writes them.
template <typename T>
T ReadNumber(const std::vector<BYTE>& data) {
  T number;
  std::memcpy(&number, data.data(), sizeof(T));
  return number;
}

template <typename T>
std::vector<BYTE> NumberBytes(T number) {
  std::vector<BYTE> data(sizeof(T));
  std::memcpy(data.data(), &number, sizeof(T));
  return data;
}

std::string ToHex(const std::vector<BYTE>& data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(data.size() * 2);
  for (BYTE b : data) {
    // The high half comes first: the byte 0x3f becomes 3 and then f.
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

// Upper case is accepted for files edited by hand, though ToHex writes lower case. -1 marks any
// other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<BYTE>> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0)
    return std::nullopt;
  std::vector<BYTE> data;
  data.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]);
    int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    // The digits a and 5 give 10 << 4 | 5, which is 165.
    data.push_back(static_cast<BYTE>(high << 4 | low));
  }
  return data;
}

// Each case returns its short form only when the bytes fit it; a break leads to the type and hex
// form at the end, which can hold any bytes. A DWORD of 3 bytes therefore keeps both its type and
// its length.
Json ValueJson(const Value& value) {
  switch (value.type) {
    case REG_SZ:
      if (auto text = CleanText(value.data))
        return plat::ToUtf8(*text);
      break;
    case REG_EXPAND_SZ:
      if (auto text = CleanText(value.data))
        return Json{{"expand_sz", plat::ToUtf8(*text)}};
      break;
    case REG_DWORD:
      if (value.data.size() == sizeof(DWORD))
        return Json{{"dword", ReadNumber<DWORD>(value.data)}};
      break;
    case REG_QWORD:
      if (value.data.size() == sizeof(QWORD))
        return Json{{"qword", ReadNumber<QWORD>(value.data)}};
      break;
    case REG_MULTI_SZ:
      if (auto items = CleanList(value.data)) {
        Json list = Json::array();
        for (const auto& item : *items)
          list.push_back(plat::ToUtf8(item));
        return Json{{"multi_sz", list}};
      }
      break;
    default:
      break;
  }
  return Json{{"type", value.type}, {"hex", ToHex(value.data)}};
}

// The inverse of CleanText: puts back the terminator that the JSON string leaves out.
std::vector<BYTE> TextBytes(const std::string& utf8) {
  std::wstring units = plat::FromUtf8(utf8);
  units.push_back(L'\0');
  return WideBytes(units);
}

// A whole number in [low, high] of a hand-edited file; negative DWORDs are taken as their bits.
template <typename T>
std::optional<T> NumberIn(const Json& json) {
  if (json.is_number_unsigned()) {
    auto n = json.get<uint64_t>();
    // T's -1 is its largest number, so for a DWORD 4294967295 passes and 4294967296 is refused.
    if (n > static_cast<uint64_t>(static_cast<T>(-1)))
      return std::nullopt;
    return static_cast<T>(n);
  }
  if (json.is_number_integer()) {
    auto n = json.get<int64_t>();
    // For a DWORD the lowest number taken is -2147483648, and -1 becomes 0xffffffff. The size test
    // comes first so that the shift is not evaluated for a 64-bit T, where every int64_t fits.
    if (sizeof(T) < sizeof(int64_t) && n < -(int64_t{1} << (8 * sizeof(T) - 1)))
      return std::nullopt;
    return static_cast<T>(n);
  }
  return std::nullopt;
}

// Tries the forms in a fixed order, and the first that matches decides when an object has several.
// A dword or qword member with a bad number refuses the whole value, while an expand_sz or
// multi_sz of the wrong JSON type is passed over and the later forms are still tried.
std::optional<Value> ValueOf(const std::string& name, const Json& json) {
  Value value;
  value.name = plat::FromUtf8(name);
  if (json.is_string()) {
    value.type = REG_SZ;
    value.data = TextBytes(json.get<std::string>());
    return value;
  }
  if (!json.is_object() || json.empty())
    return std::nullopt;
  if (auto it = json.find("expand_sz"); it != json.end() && it->is_string()) {
    value.type = REG_EXPAND_SZ;
    value.data = TextBytes(it->get<std::string>());
    return value;
  }
  if (auto it = json.find("dword"); it != json.end()) {
    auto number = NumberIn<DWORD>(*it);
    if (!number)
      return std::nullopt;
    value.type = REG_DWORD;
    value.data = NumberBytes(*number);
    return value;
  }
  if (auto it = json.find("qword"); it != json.end()) {
    auto number = NumberIn<QWORD>(*it);
    if (!number)
      return std::nullopt;
    value.type = REG_QWORD;
    value.data = NumberBytes(*number);
    return value;
  }
  if (auto it = json.find("multi_sz"); it != json.end() && it->is_array()) {
    std::wstring units;
    for (const auto& item : *it) {
      if (!item.is_string())
        return std::nullopt;
      units += plat::FromUtf8(item.get<std::string>());
      units.push_back(L'\0');
    }
    // The list's own NUL: a and b become a, NUL, b, NUL, NUL, the layout that CleanList takes
    // apart.
    units.push_back(L'\0');
    value.type = REG_MULTI_SZ;
    value.data = WideBytes(units);
    return value;
  }
  auto type = json.find("type");
  auto hex = json.find("hex");
  if (type == json.end() || hex == json.end() || !hex->is_string())
    return std::nullopt;
  auto typeNumber = NumberIn<DWORD>(*type);
  auto bytes = FromHex(hex->get<std::string>());
  if (!typeNumber || !bytes)
    return std::nullopt;
  value.type = *typeNumber;
  value.data = std::move(*bytes);
  return value;
}

}  // namespace

Json KeyToJson(const Key& key) {
  // A key that the file held as no object at all stays so until a caller gives it entries.
  if (key.unread && !key.unread->is_object() && key.subkeys.empty() && key.values.empty())
    return *key.unread;
  // Starting from the unread members keeps entries that this code does not understand when the
  // file is written again.
  Json json = key.unread && key.unread->is_object() ? *key.unread : Json::object();
  if (!key.subkeys.empty()) {
    // Indexing creates a null member when there is none, and unread can hold a "keys" that is not
    // an object. Both are replaced by an object here, since there are subkeys to store.
    Json& subkeys = json["keys"];
    if (!subkeys.is_object())
      subkeys = Json::object();
    for (const auto& subkey : key.subkeys)
      subkeys[plat::ToUtf8(subkey.name)] = KeyToJson(subkey);
  }
  if (!key.values.empty()) {
    Json& values = json["values"];
    if (!values.is_object())
      values = Json::object();
    for (const auto& value : key.values)
      values[plat::ToUtf8(value.name)] = ValueJson(value);
  }
  return json;
}

namespace {

// True when `json` nests no deeper than `limit`, found without recursion: unread entries are
// written back as they came, and writing is recursive.
bool NestsAtMost(const Json& json, size_t limit) {
  std::vector<std::pair<const Json*, size_t>> pending{{&json, 0}};
  while (!pending.empty()) {
    auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured())
      continue;
    // Only arrays and objects count. With a limit of 1, an object holding a number passes, but an
    // object holding another object, even an empty one, does not.
    if (depth >= limit)
      return false;
    for (const auto& child : *item)
      pending.emplace_back(&child, depth + 1);
  }
  return true;
}

// Fills an empty *key from json, where depth is the number of names above it, and calls itself for
// each subkey. False abandons the whole load, while a malformed entry only moves to unread.
bool KeyFromJsonAt(const Json& json, size_t depth, Key* key) {
  Json unread = Json::object();
  if (!json.is_object()) {
    // A null is read as an empty key and leaves nothing in unread.
    if (!json.is_null())
      unread = json;
  } else {
    for (const auto& [member, content] : json.items())
      if ((member != "keys" && member != "values") || !content.is_object())
        unread[member] = content;
  }
  if (auto subkeys = json.is_object() ? json.find("keys") : json.end();
      json.is_object() && subkeys != json.end() && subkeys->is_object()) {
    // A hive deeper than Windows allows is refused whole, before it can exhaust the stack.
    if (!subkeys->empty() && depth >= kMaxKeyDepth)
      return false;
    // The duplicate check of the names is the key's lookup index, so a key with many entries loads
    // in time linear in them and is looked up at once.
    auto index = std::make_shared<NameIndex>();
    index->byName.reserve(subkeys->size());
    for (const auto& [name, subkeyJson] : subkeys->items()) {
      std::wstring wideName = plat::FromUtf8(name);
      // A key name never holds a backslash, and two names that differ only in case are one key.
      if (wideName.empty() || wideName.find(L'\\') != std::wstring::npos ||
          !index->byName.emplace(FoldedName(wideName), key->subkeys.size()).second) {
        // An object under "keys" was not copied to unread above, so this member starts empty and
        // gathers just the refused entries.
        unread["keys"][name] = subkeyJson;
        continue;
      }
      Key subkey;
      if (!KeyFromJsonAt(subkeyJson, depth + 1, &subkey))
        return false;
      subkey.name = std::move(wideName);
      key->subkeys.push_back(std::move(subkey));
    }
    index->count = key->subkeys.size();
    key->subkeyIndex.Set(std::move(index));
  }
  if (auto values = json.is_object() ? json.find("values") : json.end();
      json.is_object() && values != json.end() && values->is_object()) {
    auto index = std::make_shared<NameIndex>();
    index->byName.reserve(values->size());
    for (const auto& [name, valueJson] : values->items()) {
      auto value = ValueOf(name, valueJson);
      // The value is tested first, so a malformed entry does not claim its name and a later one
      // that differs only in case can still be read.
      if (value && index->byName.emplace(FoldedName(value->name), key->values.size()).second)
        key->values.push_back(std::move(*value));
      else
        unread["values"][name] = valueJson;
    }
    index->count = key->values.size();
    key->valueIndex.Set(std::move(index));
  }
  if (!unread.is_object() || !unread.empty()) {
    // Checked here because KeyFromJsonAt does not descend into unread entries, so its own depth
    // limit does not cover them.
    if (!NestsAtMost(unread, kMaxKeyDepth))
      return false;
    key->unread = std::make_shared<const Json>(std::move(unread));
  }
  return true;
}

}  // namespace

Json ValueToJson(const Value& value) {
  return ValueJson(value);
}

bool ValueFromJson(const std::string& name, const Json& json, Value* value) {
  auto read = ValueOf(name, json);
  if (!read)
    return false;
  *value = std::move(*read);
  return true;
}

bool KeyFromJson(const Json& json, Key* key) {
  *key = Key{};
  // The root is at depth 0, so a path of exactly kMaxKeyDepth names still loads, the same limit
  // that ChangeIsValid sets.
  return KeyFromJsonAt(json, 0, key);
}

}  // namespace plat::registry
