// The form of a hive file: human-readable JSON in which each value keeps its exact bytes.
//
//   { "keys":   { "SOFTWARE": { "keys": {...}, "values": {...} } },
//     "values": { "": "default text", "Count": {"dword": 3}, "Big": {"qword": 5},
//                 "Path": {"expand_sz": "%ProgramData%\\x"}, "List": {"multi_sz": ["a", "b"]},
//                 "Blob": {"type": 3, "hex": "00ff"} } }
//
// A REG_SZ whose bytes are one clean terminated text is a plain JSON string; REG_EXPAND_SZ,
// REG_DWORD, REG_QWORD and REG_MULTI_SZ have the short forms above when their bytes fit the type
// exactly; every other value (a text without terminator, a DWORD of 3 bytes, REG_BINARY, ...) is
// its type and its bytes in hex. Malformed entries of a file edited by hand or written by another
// program are not seen by callers, and are written back as they were (Key::unread).
#pragma once

#include <nlohmann/json.hpp>

#include "registry_tree.h"

namespace plat::registry {

nlohmann::json KeyToJson(const Key& key);
nlohmann::json ValueToJson(const Value& value);
// False for a value form that is not one of the above.
bool ValueFromJson(const std::string& name, const nlohmann::json& json, Value* value);
// False, with *key unusable, for a hive nested deeper than kMaxKeyDepth.
bool KeyFromJson(const nlohmann::json& json, Key* key);

}  // namespace plat::registry
