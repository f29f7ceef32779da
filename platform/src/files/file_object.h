// The kernel object behind a file handle of CreateFileW: the open host file and the access that
// the handle was opened with, since Windows checks access per handle.
#pragma once

#include <memory>

#include "file_descriptor.h"
#include "handle_table.h"

namespace plat {

class FileObject : public KernelObject {
 public:
  FileObject(UniqueFd fd, bool canRead, bool canWrite)
      : fd_(std::move(fd)), canRead_(canRead), canWrite_(canWrite) {}

  int fd() const { return fd_.get(); }
  bool canRead() const { return canRead_; }
  bool canWrite() const { return canWrite_; }

 private:
  UniqueFd fd_;
  bool canRead_;
  bool canWrite_;
};

// The file object of a handle, or null with ERROR_INVALID_HANDLE set for anything else.
std::shared_ptr<FileObject> LookupFile(HANDLE handle);

}  // namespace plat
