// How the machine's POSIX owners and modes read as Windows SIDs and DACLs, and back:
//
// - uid 0 is LocalSystem (S-1-5-18); the owner of the machine root, the account that installs and
//   runs the machine's programs, is the Administrators group (S-1-5-32-544), as files that an
//   elevated administrator makes are owned on Windows; any other uid is the user
//   S-1-5-21-0-0-0-<uid>. Groups: gid 0 is Administrators, any other gid S-1-5-21-0-0-1-<gid>.
// - A mode reads as an allow entry for the owner, one for the group (when it is another SID and
//   has any bit) and one for Everyone (S-1-1-0) with the "other" bits.
// - A DACL sets the mode: entries for a SID that stands for the owner's uid (or CREATOR OWNER,
//   OWNER RIGHTS) give the owner bits, entries for one that stands for the group the group bits,
//   entries for Everyone, Users, Authenticated Users or Interactive the "other" bits (and the
//   group's); denials take bits away; entries that only children inherit count for nothing. A null
//   DACL is everyone's full access. Full access to a file is read and write; its execute bit comes
//   only from an execute right asked for alone.
#pragma once

#include <sys/types.h>

#include <optional>

#include "security_model.h"

namespace plat::security {

SidBytes SidOfUser(uid_t uid);
SidBytes SidOfGroup(gid_t gid);
// The uid that a SID stands for, when it stands for one the machine has.
std::optional<uid_t> UserOfSid(const SidBytes& sid);
std::optional<gid_t> GroupOfSid(const SidBytes& sid);
// The SID of this process's account.
SidBytes ProcessUserSid();

enum class ObjectClass { kFile, kFolder, kKernelObject };

// The access a DACL gives, as a mode for an object owned by `owner` in `group`.
mode_t ModeFromDescriptor(const Descriptor& descriptor, uid_t owner, gid_t group,
                          ObjectClass objectClass);
// The DACL that reads a mode.
std::vector<Ace> DaclFromMode(mode_t mode, const SidBytes& owner, const SidBytes& group,
                              ObjectClass objectClass);

// The mode for a new object made with `attributes`, made by this process; none when the
// attributes leave it to the layer's default (no attributes, no descriptor, no DACL). False in
// *valid for a descriptor that does not read, which the creating call refuses.
std::optional<mode_t> ModeForNewObject(const SECURITY_ATTRIBUTES* attributes,
                                       ObjectClass objectClass, bool* valid);

// The file mode of a new named kernel object (0600 when the attributes leave it to the
// default); ERROR_INVALID_SECURITY_DESCR for a descriptor that does not read.
DWORD KernelObjectMode(const SECURITY_ATTRIBUTES* attributes, unsigned* mode);

}  // namespace plat::security
