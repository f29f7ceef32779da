// The plug-in's uses of system services that go beyond plain file and registry calls: the shared
// database mutex, key flushing, folder ownership and protection, and the user's locale. Each is
// one small function so that the rest of the plug-in reads as its steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"

namespace usage {

// "Global\DBMutex": every account of the machine may open, wait on and release it (the service
// and the user session share it); full control stays with SYSTEM and the Administrators.
HANDLE CreateDatabaseMutex();

LSTATUS FlushKey(HKEY key);

enum class PathKind { Missing, Directory, Link, Other, Error };
// Does not follow a link at the end of the path.
PathKind InspectPath(const std::wstring& path);
// True when the owner is LocalSystem or the Administrators group; false when it is another
// account or cannot be read.
bool OwnedBySystemOrAdministrators(const std::wstring& path);
// Removes a folder with everything below it without ever following a link: a link is removed
// itself, never what it points at.
bool RemoveTreeNoFollow(const std::wstring& path);
// Creates one folder level that only SYSTEM and the Administrators may change.
bool CreateProtectedDirectory(const std::wstring& path);
// Drops the access that Everyone has and stops inheritance from the parent.
bool RemoveEveryoneAccess(const std::wstring& path);

// Seconds since 1970 (UTC) on the machine clock.
int64_t UnixNow();

// The user's home region as an ISO 3166 two-letter code; false when the system cannot tell it.
bool UserGeoIso2(std::wstring* region);
// The user's application language list, most preferred first.
std::vector<std::wstring> UserLanguages();

}  // namespace usage
