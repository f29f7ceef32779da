// Log folders that only their owner can change. A service writes its logs with its own rights;
// if an ordinary user could create or replace a folder on the way, or plant a link under the name
// of a log file, the service's "create always" would empty or fill a file of the user's choice.
#pragma once

#include <string>

namespace kvlog::detail {

// Creates every missing level of "<base>\<relative>" readable and writable by its owner only,
// and checks every level below `base`: a real folder (not a link), owned by this user or by the
// administrator, that no one else may write to. False: the folder must receive no writes.
bool PreparePrivateFolder(const std::wstring& base, const std::wstring& relative);

// Before a file of a private folder is created or emptied: an entry of that name that is a link
// (symbolic, or a second name of a file elsewhere) is removed, so the write reaches a new file.
void RemovePlantedEntry(const std::wstring& path);

// Whether the entry at the Windows path is a link rather than the folder or file itself.
bool IsLink(const std::wstring& path);

}  // namespace kvlog::detail
