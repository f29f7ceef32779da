// Where BoardDesk's files are. The Program Files folder comes from the system's known-folder
// query, never from the environment, whose text any caller of the host could have chosen.
#pragma once

#include <string>

namespace boarddesk {

inline constexpr size_t kMaxPathCharacters = 260;

// "C:\Program Files" on a standard machine; empty when the system cannot tell.
std::wstring ProgramFilesFolder();
// "<Program Files>\KOVO\BRISVEL SKARN Lite Service\BoardDesk"; empty without Program Files.
std::wstring PluginFolder();
// A file of the plug-in's folder; empty when the folder is unknown or the path would not fit
// the 260 characters that Windows paths of this plug-in get.
std::wstring PluginFile(const std::wstring& name);

}  // namespace boarddesk
