// The word that the host program's command line gives after "-logAnthorFile", which names the
// log files of a host instance apart from the others.
#pragma once

#include <string>
#include <string_view>

namespace kvlog::detail {

// The word, or empty when the switch is missing, has no word after a blank, or its word could
// name anything but a plain file-name part (a separator, a drive, "..", characters that no file
// name may hold): the word goes into the names of files that are created and emptied.
std::wstring LogWordFromCommandLine(std::wstring_view commandLine);

}  // namespace kvlog::detail
