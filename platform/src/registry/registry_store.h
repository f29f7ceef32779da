// The hives under <machine root>/registry and the discipline that makes them safe across
// processes. A hive is its file (HKLM.json, the form of registry_codec.h) and the change log
// beside it (HKLM.changes.jsonl, the lines of registry_changes.h) that holds what was changed
// since the file was last written whole. A change appends one line to the log; the file is written
// again, in one rename, when the log has grown as large as the file, or on a flush, and the log
// starts over. The log's first line names the content of the file it follows (its length and
// a hash of its bytes), so a root copied, archived, restored or touched reads every change it
// held, while a log beside a hive file replaced or edited by hand is no longer that file's: readers
// leave it out, and the next change keeps it aside as HKLM.changes.jsonl.damaged[-N] and says so
// on the debugger output and standard error. A damaged hive file or log line fails every call
// with ERROR_CANTREAD and is named, once per process, on the debugger output. On a read-only
// root every read works and every change answers ERROR_WRITE_PROTECT.
//
// Every read takes a shared flock on the hive's lock file, every change an exclusive one. Each
// process keeps the hives it read; a change counter in the lock file (file times are too coarse
// to tell two quick writes apart) tells it that another process wrote, and it then reads only the
// lines of the log it has not seen.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "registry_changes.h"
#include "registry_tree.h"
#include "win32/types.h"

namespace plat::registry {

enum class Hive { kLocalMachine, kCurrentUser, kUsers };

// The registry folder of the current machine root (host path).
std::string RegistryFolder();

// The hive as it is now, held steady until the snapshot is dropped. A snapshot is for reading
// within one call: a thread holding one makes no change to the same hive.
struct Snapshot {
  const Key* root = nullptr;
  FILETIME lastWrite{};  // when the hive was last written
  std::shared_ptr<const void> hold;
};

// ERROR_CANTREAD when the hive's files exist but cannot be read or parsed.
LSTATUS ReadHive(const std::string& folder, Hive hive, Snapshot* snapshot);

// Asks `change` for the changes to make to the current hive, under the exclusive lock, and makes
// them when it succeeds and asks for any. Returns what `change` returned, or the error of reading
// or writing the hive (ERROR_DISK_FULL when the disk has no room for them).
using HiveChange = std::function<LSTATUS(const Key& root, Changes* changes)>;
LSTATUS ChangeHive(const std::string& folder, Hive hive, const HiveChange& change);

// Writes the hive file whole with every logged change and puts it on disk.
LSTATUS FlushHive(const std::string& folder, Hive hive);

}  // namespace plat::registry
