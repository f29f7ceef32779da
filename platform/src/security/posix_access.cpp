#include "posix_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "plat/machine.h"
#include "win32/files.h"

namespace plat::security {
namespace {

constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kGenericExecute = 0x20000000u;
constexpr uint32_t kGenericAll = 0x10000000u;
constexpr uint32_t kMaximumAllowed = 0x02000000u;

// Whom the machine root belongs to: the account of the machine's own programs.
bool MachineOwner(uid_t* uid, gid_t* gid) {
  std::string root;
  struct stat facts {};
  if (!FindMachineRoot(&root) || stat(root.c_str(), &facts) != 0)
    return false;
  *uid = facts.st_uid;
  *gid = facts.st_gid;
  return true;
}

uint32_t SubAuthority(const SidBytes& sid, size_t index) {
  uint32_t value;
  std::memcpy(&value, sid.data() + 8 + 4 * index, sizeof(value));
  return value;
}

bool IsLocalAccountSid(const SidBytes& sid, uint32_t kind) {
  return sid.size() == 8 + 4 * 5 && sid[1] == 5 && sid[7] == 5 && sid[2] == 0 &&
         SubAuthority(sid, 0) == 21 && SubAuthority(sid, 1) == 0 && SubAuthority(sid, 2) == 0 &&
         SubAuthority(sid, 3) == kind;
}

// The rwx bits of one class that an access mask asks for.
mode_t BitsOf(uint32_t mask, ObjectClass objectClass) {
  mode_t bits = 0;
  // Full access to a data file is reading and writing it; a file becomes a program only when
  // execution is asked for by itself.
  const bool all =
      (mask & (kGenericAll | kMaximumAllowed)) != 0 || (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
  if (all)
    return objectClass == ObjectClass::kFile ? 6 : 7;
  if (objectClass == ObjectClass::kKernelObject) {
    // A named object is a file that every holder maps for reading and writing: any right to
    // wait on it or change its state needs both.
    return mask != 0 ? 6 : 0;
  }
  if (mask & (kGenericRead | FILE_READ_DATA))
    bits |= 4;
  if (mask & (kGenericWrite | FILE_WRITE_DATA | FILE_APPEND_DATA))
    bits |= 2;
  if (mask & (kGenericExecute | FILE_EXECUTE))
    bits |= 1;
  // A folder that may be listed but not entered is of no use; Windows lists and enters with one
  // right ("read") where POSIX needs two.
  if (objectClass == ObjectClass::kFolder && (bits & 4))
    bits |= 1;
  return bits;
}

uint32_t MaskOf(mode_t bits, ObjectClass objectClass) {
  if (objectClass == ObjectClass::kKernelObject)
    return bits & 6 ? 0x001F0003u : 0;
  if ((bits & 7) == 7)
    return FILE_ALL_ACCESS;
  uint32_t mask = 0;
  if (bits & 4)
    mask |= FILE_GENERIC_READ;
  if (bits & 2)
    mask |= FILE_GENERIC_WRITE;
  if (bits & 1)
    mask |= FILE_GENERIC_EXECUTE;
  return mask;
}

bool IsEveryoneLike(const SidBytes& sid) {
  static const SidBytes kEveryone = EveryoneSid();
  static const SidBytes kUsers = UsersSid();
  static const SidBytes kAuthenticated = MakeSid(5, {11});
  static const SidBytes kInteractive = MakeSid(5, {4});
  return sid == kEveryone || sid == kUsers || sid == kAuthenticated || sid == kInteractive;
}

}  // namespace

SidBytes SidOfUser(uid_t uid) {
  uid_t ownerUid = 0;
  gid_t ownerGid = 0;
  if (uid == 0)
    return LocalSystemSid();
  if (MachineOwner(&ownerUid, &ownerGid) && uid == ownerUid)
    return AdministratorsSid();
  return MakeSid(5, {21, 0, 0, 0, static_cast<uint32_t>(uid)});
}

SidBytes SidOfGroup(gid_t gid) {
  // Never the owner's SID as well, so that a group's bits keep an entry of their own.
  if (gid == 0)
    return AdministratorsSid();
  return MakeSid(5, {21, 0, 0, 1, static_cast<uint32_t>(gid)});
}

std::optional<uid_t> UserOfSid(const SidBytes& sid) {
  if (sid == LocalSystemSid())
    return 0;
  uid_t ownerUid = 0;
  gid_t ownerGid = 0;
  if (sid == AdministratorsSid())
    return MachineOwner(&ownerUid, &ownerGid) ? std::optional<uid_t>(ownerUid) : std::nullopt;
  if (IsLocalAccountSid(sid, 0))
    return static_cast<uid_t>(SubAuthority(sid, 4));
  return std::nullopt;
}

std::optional<gid_t> GroupOfSid(const SidBytes& sid) {
  if (sid == AdministratorsSid())
    return 0;
  if (IsLocalAccountSid(sid, 1))
    return static_cast<gid_t>(SubAuthority(sid, 4));
  return std::nullopt;
}

SidBytes ProcessUserSid() {
  return SidOfUser(geteuid());
}

mode_t ModeFromDescriptor(const Descriptor& descriptor, uid_t owner, gid_t group,
                          ObjectClass objectClass) {
  const mode_t full = objectClass == ObjectClass::kFile ? 0666 : 0777;
  if (!descriptor.daclPresent || descriptor.daclNull)
    return objectClass == ObjectClass::kKernelObject ? 0666 : full;
  static const SidBytes kCreatorOwner = CreatorOwnerSid();
  static const SidBytes kOwnerRights = OwnerRightsSid();
  // Bits each class is granted and denied; Windows reads entries in order and a denial that
  // comes first wins, which the POSIX classes approximate by letting every denial win.
  mode_t granted[3] = {};
  mode_t denied[3] = {};
  for (const Ace& ace : descriptor.dacl) {
    if (ace.flags & INHERIT_ONLY_ACE)
      continue;
    if (ace.type != ACCESS_ALLOWED_ACE_TYPE && ace.type != ACCESS_DENIED_ACE_TYPE)
      continue;
    const mode_t bits = BitsOf(ace.mask, objectClass);
    mode_t* target = ace.type == ACCESS_ALLOWED_ACE_TYPE ? granted : denied;
    if (IsEveryoneLike(ace.sid)) {
      // Everyone includes the owner and the group.
      for (int i = 0; i < 3; ++i)
        target[i] |= bits;
      continue;
    }
    const std::optional<uid_t> user = UserOfSid(ace.sid);
    if ((user && *user == owner) || ace.sid == kCreatorOwner || ace.sid == kOwnerRights) {
      target[0] |= bits;
      continue;
    }
    const std::optional<gid_t> members = GroupOfSid(ace.sid);
    if (members && *members == group)
      target[1] |= bits;
  }
  mode_t mode = 0;
  for (int i = 0; i < 3; ++i)
    mode = static_cast<mode_t>(mode << 3 | (granted[i] & ~denied[i] & 7));
  return mode;
}

std::vector<Ace> DaclFromMode(mode_t mode, const SidBytes& owner, const SidBytes& group,
                              ObjectClass objectClass) {
  std::vector<Ace> dacl;
  auto add = [&](mode_t bits, const SidBytes& sid) {
    if (bits == 0)
      return;
    Ace ace;
    ace.mask = MaskOf(bits, objectClass);
    ace.sid = sid;
    dacl.push_back(std::move(ace));
  };
  add((mode >> 6) & 7, owner);
  if (group != owner)
    add((mode >> 3) & 7, group);
  add(mode & 7, EveryoneSid());
  return dacl;
}

std::optional<mode_t> ModeForNewObject(const SECURITY_ATTRIBUTES* attributes,
                                       ObjectClass objectClass, bool* valid) {
  *valid = true;
  if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr)
    return std::nullopt;
  Descriptor descriptor;
  if (!ReadDescriptor(attributes->lpSecurityDescriptor, &descriptor)) {
    *valid = false;
    return std::nullopt;
  }
  if (!descriptor.daclPresent)
    return std::nullopt;
  // The new object belongs to its maker whatever owner the descriptor names: changing owners
  // takes a privilege that the machine's programs do not use.
  return ModeFromDescriptor(descriptor, geteuid(), getegid(), objectClass);
}

DWORD KernelObjectMode(const SECURITY_ATTRIBUTES* attributes, unsigned* mode) {
  bool valid = true;
  const std::optional<mode_t> wanted =
      ModeForNewObject(attributes, ObjectClass::kKernelObject, &valid);
  if (!valid)
    return ERROR_INVALID_SECURITY_DESCR;
  // The owner always keeps the object: every holder maps it for reading and writing.
  *mode = wanted ? ((*wanted & 0066) | 0600) : 0600;
  return ERROR_SUCCESS;
}

}  // namespace plat::security
