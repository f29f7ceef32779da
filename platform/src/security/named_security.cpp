// GetNamedSecurityInfoW and SetNamedSecurityInfoW for files and folders of the machine's drives:
// the owner, group and DACL are read from, and written to, the host file's owner and mode.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_errors.h"
#include "plat/machine.h"
#include "posix_access.h"
#include "security_model.h"

namespace {

using plat::security::Descriptor;
using plat::security::ObjectClass;
using plat::security::SidBytes;

// Anything that is not a directory counts as a file. The class changes the resulting mode: an
// allow entry with FILE_GENERIC_READ gives r-- on a file but r-x on a folder.
plat::security::ObjectClass ClassOf(const struct stat& facts) {
  return S_ISDIR(facts.st_mode) ? ObjectClass::kFolder : ObjectClass::kFile;
}

// ERROR_SUCCESS is zero, so callers can test and return the result in one if statement.
DWORD StatPath(LPCWSTR name, std::string* host, struct stat* facts) {
  if (name == nullptr || *name == L'\0')
    return ERROR_INVALID_PARAMETER;
  *host = plat::ToHostPath(name);
  // stat follows symbolic links, as chown and chmod do below, so reads and changes both concern
  // the link's target.
  if (stat(host->c_str(), facts) != 0)
    return plat::WindowsErrorFromErrno(errno, *host);
  return ERROR_SUCCESS;
}

DWORD ChangeOwner(const std::string& host, const struct stat& facts, PSID owner, PSID group,
                  SECURITY_INFORMATION information) {
  // chown takes -1 as "leave this id alone", so an id that is not asked for, or already matches,
  // keeps this value.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  if (information & OWNER_SECURITY_INFORMATION) {
    SidBytes sid;
    if (!plat::security::ReadSid(owner, &sid))
      return ERROR_INVALID_OWNER;
    // S-1-5-21-0-0-0-1000 gives uid 1000. A group SID such as S-1-5-21-0-0-1-1000 stands for no
    // user and is refused as an owner.
    std::optional<uid_t> mapped = plat::security::UserOfSid(sid);
    if (!mapped)
      return ERROR_INVALID_OWNER;
    if (*mapped != facts.st_uid)
      uid = *mapped;
  }
  if (information & GROUP_SECURITY_INFORMATION) {
    SidBytes sid;
    if (!plat::security::ReadSid(group, &sid))
      return ERROR_INVALID_PRIMARY_GROUP;
    // The same SID can map differently here: Administrators is gid 0 as a group, but the uid of
    // the machine root's owner as an owner.
    std::optional<gid_t> mapped = plat::security::GroupOfSid(sid);
    if (!mapped)
      return ERROR_INVALID_PRIMARY_GROUP;
    if (*mapped != facts.st_gid)
      gid = *mapped;
  }
  // Writing back the owner and group that the file already has ends here without a chown.
  if (uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1))
    return ERROR_SUCCESS;
  // Both ids go in one call, after both SIDs have been mapped, so an unusable group SID cannot
  // leave a changed owner behind.
  if (chown(host.c_str(), uid, gid) != 0)
    return errno == EPERM ? ERROR_INVALID_OWNER : plat::WindowsErrorFromErrno(errno, host);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* descriptor) {
  try {
    if (type != SE_FILE_OBJECT)
      return ERROR_NOT_SUPPORTED;
    // As on Windows: the pointers point into the descriptor, so without it there is no answer.
    if (descriptor == nullptr &&
        (owner != nullptr || group != nullptr || dacl != nullptr || sacl != nullptr))
      return ERROR_INVALID_PARAMETER;
    if ((information & OWNER_SECURITY_INFORMATION) == 0 && owner != nullptr)
      *owner = nullptr;
    std::string host;
    struct stat facts {};
    if (DWORD error = StatPath(name, &host, &facts))
      return error;
    const SidBytes ownerSid = plat::security::SidOfUser(facts.st_uid);
    const SidBytes groupSid = plat::security::SidOfGroup(facts.st_gid);
    Descriptor built;
    // Only the parts asked for are filled in.
    if (information & OWNER_SECURITY_INFORMATION)
      built.owner = ownerSid;
    if (information & GROUP_SECURITY_INFORMATION)
      built.group = groupSid;
    // The mask leaves out the file type and the set-id and sticky bits. A file of mode 0640 whose
    // owner and group SIDs differ gives two entries, read and write for the owner and read for the
    // group; Everyone gets none because its bits are 0.
    if (information & DACL_SECURITY_INFORMATION) {
      built.daclPresent = true;
      built.dacl =
          plat::security::DaclFromMode(facts.st_mode & 0777, ownerSid, groupSid, ClassOf(facts));
    }
    // No output pointer was passed in this case, so the call has only confirmed that the path can
    // be read by stat.
    if (descriptor == nullptr)
      return ERROR_SUCCESS;
    void* block = plat::security::BuildSelfRelative(built, nullptr);
    if (block == nullptr)
      return ERROR_NOT_ENOUGH_MEMORY;
    // The parts are offsets into one block, with 0 for an absent part. The caller owns that block
    // through *descriptor and must not free the owner, group or DACL separately.
    const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(block);
    auto* base = static_cast<uint8_t*>(block);
    if (owner != nullptr)
      *owner = header->Owner ? base + header->Owner : nullptr;
    if (group != nullptr)
      *group = header->Group ? base + header->Group : nullptr;
    if (dacl != nullptr)
      *dacl = header->Dacl ? reinterpret_cast<PACL>(base + header->Dacl) : nullptr;
    if (sacl != nullptr)
      *sacl = nullptr;
    *descriptor = block;
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                            PSID owner, PSID group, PACL dacl, PACL /*sacl*/) {
  try {
    if (type != SE_FILE_OBJECT)
      return ERROR_NOT_SUPPORTED;
    std::string host;
    struct stat facts {};
    if (DWORD error = StatPath(name, &host, &facts))
      return error;
    // Every part is checked before anything changes, so a bad part leaves the file as it was.
    Descriptor wanted;
    // A null dacl and an empty one are opposites: on a file, null leads to mode 0666 and an ACL
    // without entries to mode 0.
    if (information & DACL_SECURITY_INFORMATION) {
      wanted.daclPresent = true;
      wanted.daclNull = dacl == nullptr;
      if (dacl != nullptr && !plat::security::ReadAcl(dacl, &wanted.dacl))
        return ERROR_INVALID_ACL;
    }
    // Ownership changes before the mode, because DACL entries are matched against the owner and
    // group that the file ends up with.
    if (DWORD error = ChangeOwner(host, facts, owner, group, information))
      return error;
    if (information & DACL_SECURITY_INFORMATION) {
      // Read again since chown may have changed the ids and can clear set-id bits; the earlier
      // facts would then be stale.
      if (stat(host.c_str(), &facts) != 0)
        return plat::WindowsErrorFromErrno(errno, host);
      const mode_t mode =
          plat::security::ModeFromDescriptor(wanted, facts.st_uid, facts.st_gid, ClassOf(facts));
      // A DACL cannot express the set-id and sticky bits, so those still on the file are kept. If
      // the entries give 0644 and the file is at 02755, the result is 02644.
      if (chmod(host.c_str(), mode | (facts.st_mode & 07000)) != 0)
        return plat::WindowsErrorFromErrno(errno, host);
    }
    return ERROR_SUCCESS;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
