// The hive files under <machine root>/registry and the discipline that makes them safe across
// processes: every read takes a shared flock on the hive's lock file, every change an exclusive
// one, and a change writes the whole hive to a temporary file that then replaces the old one in
// one rename, so a reader never sees half a hive. Parsed hives are cached, and the cache is
// checked against a change counter kept in the lock file (file times are too coarse to tell two
// quick writes apart).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "registry_tree.h"
#include "win32/types.h"

namespace plat::registry {

enum class Hive { kLocalMachine, kCurrentUser, kUsers };

// The registry folder of the current machine root (host path).
std::string RegistryFolder();

struct Snapshot {
  std::shared_ptr<const Key> root;
  FILETIME lastWrite{};  // when the hive file was last written
};

// The hive as it is now. ERROR_CANTREAD when its file exists but cannot be read or parsed.
LSTATUS ReadHive(const std::string& folder, Hive hive, Snapshot* snapshot);

// Applies `change` to the current hive under the exclusive lock; the hive is written back only
// when `change` succeeds and reports that it changed something. Returns what `change` returned,
// or the error of reading or writing the hive.
using HiveChange = std::function<LSTATUS(Key& root, bool* changed)>;
LSTATUS ChangeHive(const std::string& folder, Hive hive, const HiveChange& change);

}  // namespace plat::registry
