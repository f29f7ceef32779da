/*
 * Reads the JSON hive files of a machine root and refuses the first entry that does not have the
 * expected shape. CheckHives feeds each file to CheckHiveText, which parses it and gives the top
 * object to CheckKey; that checks the key's values with CheckValue and calls itself for the
 * subkeys. A Place goes down with them, so that a message can name the file and the full key path.
 * Nothing is changed on disk, and a fault leaves as Failure.
 */
#include "hive_check.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "failure.h"
#include "json_error.h"
#include "plat/text.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Place {
  std::string file;
  std::string key;  // "HKLM\SOFTWARE\KOVO"

  [[noreturn]] void Fail(const std::string& what, const std::string& reason) const {
    throw Failure(file + ": " + what + ": " + reason +
                  "; the hive is left as it is (mend or remove the entry, then install again)");
  }
  std::string KeyText() const { return "key \"" + key + "\""; }
};

bool IsWholeNumberIn(const json& number, int64_t low, uint64_t high) {
  // The parser stores whole numbers from zero up as unsigned and negative ones as signed, and
  // is_number_integer() is true of both, so unsigned goes first. A signed one then needs only the
  // lower bound. For a dword, 4294967295 and -1 pass, while 4294967296 and -2147483649 fail; 1.0
  // is a float and fails too.
  if (number.is_number_unsigned())
    return number.get<uint64_t>() <= high;
  if (number.is_number_integer())
    return number.get<int64_t>() >= low;
  return false;
}

bool IsHex(const std::string& text) {
  // Two digits make a byte, so `0a1` fails; an empty text passes as no data.
  if (text.size() % 2 != 0)
    return false;
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

void CheckValue(const Place& place, const std::string& name, const json& value) {
  const std::string what = place.KeyText() + ", value \"" + name + "\"";
  if (value.is_string())
    return;
  if (!value.is_object() || value.empty())
    place.Fail(what, "must be a text or an object that names its type");
  // The first type name found below picks the branch, so an object with both `dword` and `hex` is
  // refused here, as a `dword` with company.
  auto only = [&](const char* member) {
    if (value.size() != 1)
      place.Fail(what, std::string("\"") + member + "\" stands alone in a value");
  };
  if (value.contains("expand_sz")) {
    only("expand_sz");
    if (!value["expand_sz"].is_string())
      place.Fail(what, "\"expand_sz\" must be a text");
  } else if (value.contains("dword")) {
    only("dword");
    if (!IsWholeNumberIn(value["dword"], INT32_MIN, UINT32_MAX))
      place.Fail(what, "\"dword\" must be a whole number that fits 32 bits");
  } else if (value.contains("qword")) {
    only("qword");
    if (!IsWholeNumberIn(value["qword"], INT64_MIN, UINT64_MAX))
      place.Fail(what, "\"qword\" must be a whole number that fits 64 bits");
  } else if (value.contains("multi_sz")) {
    only("multi_sz");
    const json& items = value["multi_sz"];
    if (!items.is_array())
      place.Fail(what, "\"multi_sz\" must be an array of texts");
    // An empty string marks the end of a multi_sz, so an empty item would cut the list short. An
    // empty array passes.
    for (const json& item : items)
      if (!item.is_string() || item.get<std::string>().empty())
        place.Fail(what, "\"multi_sz\" must hold non-empty texts only");
  } else if (value.contains("type") || value.contains("hex")) {
    if (value.size() != 2 || !value.contains("type") || !value.contains("hex"))
      place.Fail(what, "a raw value has exactly \"type\" and \"hex\"");
    if (!IsWholeNumberIn(value["type"], 0, UINT32_MAX))
      place.Fail(what, "\"type\" must be a whole number from 0 to 4294967295");
    if (!value["hex"].is_string() || !IsHex(value["hex"].get<std::string>()))
      place.Fail(what, "\"hex\" must be hex digits, two per byte");
  } else {
    place.Fail(what, "has no known value type (expand_sz, dword, qword, multi_sz, type/hex)");
  }
}

// Names that differ only in letter case are one name to the registry; the second would be lost.
void CheckUnique(const Place& place, std::set<std::wstring>& seen, const std::string& name,
                 const std::string& what) {
  // `Software` and `SOFTWARE` both fold to `software`, so the second insert fails.
  std::wstring folded = plat::FromUtf8(name);
  for (wchar_t& c : folded)
    c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
  if (!seen.insert(folded).second)
    place.Fail(what, "is there twice (names compare without regard to letter case)");
}

void CheckKey(const Place& place, const json& key) {
  if (!key.is_object())
    place.Fail(place.KeyText(), "must be an object with \"keys\" and \"values\"");
  // Both members are optional, so `{}` is a valid key, but a misspelt `value` is refused rather
  // than passed over.
  for (const auto& [member, unused] : key.items())
    if (member != "keys" && member != "values")
      place.Fail(place.KeyText(), "has an unknown member \"" + member + "\"");
  if (auto values = key.find("values"); values != key.end()) {
    if (!values->is_object())
      place.Fail(place.KeyText(), "\"values\" must be an object");
    // Values and subkeys each get their own set in each key, so a value and a subkey may share a
    // name.
    std::set<std::wstring> seen;
    for (const auto& [name, value] : values->items()) {
      CheckUnique(place, seen, name, place.KeyText() + ", value \"" + name + "\"");
      CheckValue(place, name, value);
    }
  }
  if (auto subkeys = key.find("keys"); subkeys != key.end()) {
    if (!subkeys->is_object())
      place.Fail(place.KeyText(), "\"keys\" must be an object");
    std::set<std::wstring> seen;
    for (const auto& [name, subkey] : subkeys->items()) {
      // Built before the name is checked, so that the message can show the whole path, as in
      // `HKLM\SOFTWARE`.
      Place below{place.file, place.key + "\\" + name};
      if (name.empty() || name.find('\\') != std::string::npos)
        place.Fail(below.KeyText(), "a key name is not empty and holds no backslash");
      CheckUnique(place, seen, name, below.KeyText());
      CheckKey(below, subkey);
    }
  }
}

}  // namespace

void CheckHiveText(const std::string& text, const std::string& file) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return;  // an empty hive file is an empty hive
  json hive;
  try {
    hive = json::parse(text);
  } catch (const json::parse_error& e) {
    throw Failure(file + ": the hive is not valid JSON (" + JsonErrorText(e) +
                  "); it is left as it is");
  }
  // The file's stem becomes the top key: `registry/HKLM.json` is reported as `HKLM`.
  const std::string name = fs::path(file).stem().string();
  CheckKey(Place{file, name}, hive);
}

void CheckHives(const std::string& root) {
  const fs::path folder = fs::path(root) / "registry";
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // The extension must be `.json` in lower case; names that start with a dot are passed over.
    if (name.empty() || name[0] == '.' || entry.path().extension() != ".json")
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open sets the fail state without end of file, so it is caught here.
    if (!in && !in.eof())
      throw Failure(entry.path().string() + ": cannot read the hive");
    CheckHiveText(text.str(), entry.path().string());
  }
}

}  // namespace kvmachine
