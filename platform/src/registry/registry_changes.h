// The changes to a hive, as the registry calls make them and as the hive's change log keeps them:
// a writer appends one line with the changes of its call instead of writing the whole hive again,
// and a reader that already holds the hive applies only the lines it has not seen. A line is a
// JSON array of changes, so a call's changes are seen together or not at all:
//
//   {"op": "key", "key": ["SOFTWARE", "KOVO"]}
//   {"op": "set", "key": ["SOFTWARE", "KOVO"], "name": "Count", "value": {"dword": 3}}
//   {"op": "delete_value", "key": [...], "name": "Count"}
//   {"op": "delete_key", "key": [...]}        the key and everything below it
//   {"op": "clear", "key": [...]}             every value and subkey of the key
//
// Values take the forms of the hive file (registry_codec.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "registry_tree.h"

namespace plat::registry {

struct Change {
  enum class Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteKey, kClearKey };
  Kind kind = Kind::kCreateKey;
  KeyPath path;
  Value value;  // the value to set, or only the name of the value to delete
};

using Changes = std::vector<Change>;

// False for a change that no writer makes: a key deeper than kMaxKeyDepth, a key name that is
// empty or holds a backslash, or the deletion of a hive's root.
bool ChangeIsValid(const Change& change);

// Applies a valid change; changes to keys that are gone do nothing, as they would have done
// nothing when they were made.
void ApplyChange(Key& root, const Change& change);

// The changes as one line of the log, its newline included.
std::string ChangesLine(const Changes& changes);
// False for a line that is not a list of valid changes.
bool ChangesFromLine(std::string_view line, Changes* changes);

}  // namespace plat::registry
