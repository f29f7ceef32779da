// The one mapping from a host errno to the Windows error code that kernel32 would report, so that
// every file call of the layer answers a failure the same way.
#pragma once

#include <new>
#include <string>

#include "win32/types.h"

namespace plat {

// What Windows reports for the errno of a call on `hostPath`. A missing entry is
// ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND when the folder is missing
// too; an existing one is ERROR_FILE_EXISTS (callers that report ERROR_ALREADY_EXISTS say so).
DWORD WindowsErrorFromErrno(int error, const std::string& hostPath = std::string());

// Sets the last error from errno (as above) and returns FALSE, for the common failure path.
BOOL FailWithErrno(int error, const std::string& hostPath = std::string());
BOOL FailWith(DWORD windowsError);

// Runs the body of an exported call so that no exception leaves the layer: a failure to
// allocate is ERROR_NOT_ENOUGH_MEMORY, anything else ERROR_GEN_FAILURE, and the call answers
// `failure`.
template <typename Result, typename Body>
Result GuardFileCall(Result failure, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    SetLastError(ERROR_GEN_FAILURE);
  }
  return failure;
}

// True when the folder that would hold `hostPath` exists.
bool ParentFolderExists(const std::string& hostPath);

}  // namespace plat
