// Named kernel objects of the machine. Each lives in a small file under <root>/run/ that every
// process holding it maps; a shared file lock on it marks the process as a holder, so the object
// ends, as on Windows, when the last process that has it open closes it or dies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "handle_table.h"
#include "win32/types.h"

namespace plat::sync {

enum class ObjectKind : uint32_t { kMutex = 1, kEvent = 2 };

// The machine-wide name of an object: "Global\X", "Local\X" and "X" are one object. Sets
// *unnamed for a NULL or empty name. Returns ERROR_SUCCESS or the error Windows gives for the
// name.
DWORD ParseObjectName(const wchar_t* name, std::wstring* objectName, bool* unnamed);

// The mapped memory of one named object; the process holds the object while this lives.
class SharedBlock {
 public:
  SharedBlock(int runFolder, int fd, void* mapping, size_t size, std::string fileName);
  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // The object's own bytes, aligned for any pthread type and zeroed when the object was made.
  void* payload() const;

 private:
  int runFolder_;
  int fd_;
  void* mapping_;
  size_t size_;
  std::string fileName_;
};

struct NamedObjectType {
  ObjectKind kind;
  size_t payloadSize;
  // Prepares the payload of a new object before any other process can see it; false on failure.
  std::function<bool(void* payload)> initialise;
  // The process's kernel object over the mapped block.
  std::function<std::shared_ptr<Waitable>(std::shared_ptr<SharedBlock> block)> wrap;
  // The mode of a new object's file, from the creator's security attributes: 0600 keeps it to
  // this account; one that others may read and write is open to every account of the machine.
  unsigned accessMode = 0600;
};

// Finds the named object of the machine, or makes it when `create` is set. One process has one
// kernel object per name, so every handle to the name shares it. Returns ERROR_SUCCESS with
// *existed telling whether it was there before, ERROR_FILE_NOT_FOUND when it is missing and
// `create` is not set, ERROR_INVALID_HANDLE when the name belongs to another kind of object.
DWORD OpenNamedObject(const std::wstring& name, const NamedObjectType& type, bool create,
                      std::shared_ptr<Waitable>* object, bool* existed);

}  // namespace plat::sync
