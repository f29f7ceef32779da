// The ACL calls of advapi32. A caller's ACL is a block of AclSize bytes that the calls change in
// place; an entry is added only when the block still has room for it.
#include <cstring>

#include "plat/text.h"
#include "posix_access.h"
#include "security_model.h"

namespace {

using plat::security::Ace;
using plat::security::SidBytes;

// Sets the last error and yields FALSE, so a refusing BOOL call needs a single return.
// SetEntriesInAclW does without it because its error code is its return value.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The ACL header plus each entry. An allow entry for Everyone (S-1-1-0) takes 8 bytes of entry
// header and mask and 12 of SID, so a list with just that entry uses 8 + 20 = 28 bytes.
size_t BytesInUse(const std::vector<Ace>& aces) {
  size_t used = sizeof(ACL);
  for (const Ace& ace : aces)
    used += plat::security::AceSize(ace);
  return used;
}

// Writes the entries back into the caller's block, keeping its size and revision.
void Store(PACL acl, const std::vector<Ace>& aces) {
  // Read first, because the copy below replaces the header that holds it.
  const BYTE revision = acl->AclRevision;
  std::vector<uint8_t> bytes = plat::security::BuildAcl(aces, acl->AclSize);
  // The copy has no bound of its own, so AddAce compares the entries with AclSize before it calls
  // Store.
  std::memcpy(acl, bytes.data(), bytes.size());
  acl->AclRevision = revision;
}

BOOL AddAce(PACL acl, DWORD revision, BYTE type, DWORD flags, DWORD mask, PSID sid) {
  try {
    std::vector<Ace> aces;
    if (!plat::security::ReadAcl(acl, &aces))
      return Fail(ERROR_INVALID_ACL);
    if (revision != ACL_REVISION && revision != ACL_REVISION_DS)
      return Fail(ERROR_REVISION_MISMATCH);
    // Tested before the cast to eight bits, so 0x103 is refused instead of being cut down to 0x03.
    if ((flags & ~VALID_INHERIT_FLAGS) != 0)
      return Fail(ERROR_INVALID_FLAGS);
    Ace ace;
    ace.type = type;
    ace.flags = static_cast<uint8_t>(flags);
    ace.mask = mask;
    if (!plat::security::ReadSid(sid, &ace.sid))
      return Fail(ERROR_INVALID_SID);
    // An exact fit is accepted. In a 48-byte block two 20-byte entries bring the use to 8 + 40 =
    // 48; a third would need 68 and is refused with the block unchanged.
    if (BytesInUse(aces) + plat::security::AceSize(ace) > acl->AclSize)
      return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
    // Windows keeps denials ahead of grants only when callers add them so; entries go last.
    aces.push_back(std::move(ace));
    Store(acl, aces);
    return TRUE;
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

// A trustee as the ACL entry's SID.
bool TrusteeSid(const TRUSTEE_W& trustee, SidBytes* sid) {
  // In this form ptstrName holds a SID pointer and not text, so it must be handled before the
  // field is read as a string.
  if (trustee.TrusteeForm == TRUSTEE_IS_SID)
    return plat::security::ReadSid(trustee.ptstrName, sid);
  if (trustee.TrusteeForm != TRUSTEE_IS_NAME || trustee.ptstrName == nullptr)
    return false;
  const std::wstring_view name = trustee.ptstrName;
  if (name == L"CURRENT_USER") {
    *sid = plat::security::ProcessUserSid();
    return true;
  }
  if (name == L"Everyone") {
    *sid = plat::security::EveryoneSid();
    return true;
  }
  std::optional<SidBytes> parsed = plat::security::SidFromText(name);
  if (!parsed)
    return false;
  *sid = std::move(*parsed);
  return true;
}

// Bits outside the inheritance set are dropped here, while AddAce refuses them. The rest have the
// same values in an entry's flags, so 3 still means that both folders and files inherit.
uint8_t InheritanceFlags(DWORD inheritance) {
  return static_cast<uint8_t>(inheritance & VALID_INHERIT_FLAGS);
}

}  // namespace

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  // AclSize is 16 bits wide, hence the upper limit. A length too short for the header gives
  // ERROR_INSUFFICIENT_BUFFER even when acl is null.
  if (acl == nullptr || length < sizeof(ACL) || length > 0xFFFF)
    return Fail(length < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
  if (revision != ACL_REVISION && revision != ACL_REVISION_DS)
    return Fail(ERROR_INVALID_PARAMETER);
  // Clearing the header sets AceCount to zero, which makes the list empty whatever bytes follow
  // it.
  std::memset(acl, 0, sizeof(ACL));
  acl->AclRevision = static_cast<BYTE>(revision);
  // Rounds down to a multiple of four, as ACL entries are DWORD-aligned: a length of 50 becomes
  // 48.
  acl->AclSize = static_cast<WORD>(length & ~3u);
  return TRUE;
}

BOOL IsValidAcl(PACL acl) {
  std::vector<Ace> aces;
  return plat::security::ReadAcl(acl, &aces) ? TRUE : FALSE;
}

BOOL GetAclInformation(PACL acl, LPVOID information, DWORD length,
                       ACL_INFORMATION_CLASS informationClass) {
  std::vector<Ace> aces;
  if (!plat::security::ReadAcl(acl, &aces))
    return Fail(ERROR_INVALID_ACL);
  if (information == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (informationClass == AclRevisionInformation) {
    if (length < sizeof(ACL_REVISION_INFORMATION))
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    static_cast<ACL_REVISION_INFORMATION*>(information)->AclRevision = acl->AclRevision;
    return TRUE;
  }
  if (informationClass == AclSizeInformation) {
    if (length < sizeof(ACL_SIZE_INFORMATION))
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    auto* size = static_cast<ACL_SIZE_INFORMATION*>(information);
    size->AceCount = static_cast<DWORD>(aces.size());
    size->AclBytesInUse = static_cast<DWORD>(BytesInUse(aces));
    // A 48-byte block with one 20-byte entry reports 28 bytes in use and 20 free.
    size->AclBytesFree = acl->AclSize - size->AclBytesInUse;
    return TRUE;
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

// The result points into the caller's own block, so it holds only while that block lives and
// DeleteAce has not moved its entries.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  std::vector<Ace> aces;
  if (ace == nullptr || !plat::security::ReadAcl(acl, &aces))
    return Fail(ERROR_INVALID_PARAMETER);
  if (index >= aces.size())
    return Fail(ERROR_INVALID_PARAMETER);
  // Entries differ in length, so the walk steps by the size stored at bytes 2 and 3 of each one.
  // The loop checks no bounds itself and relies on ReadAcl having accepted the block.
  auto* p = reinterpret_cast<uint8_t*>(acl) + sizeof(ACL);
  for (DWORD i = 0; i < index; ++i) {
    uint16_t size;
    std::memcpy(&size, p + 2, sizeof(size));
    p += size;
  }
  *ace = p;
  return TRUE;
}

BOOL DeleteAce(PACL acl, DWORD index) {
  try {
    std::vector<Ace> aces;
    if (!plat::security::ReadAcl(acl, &aces))
      return Fail(ERROR_INVALID_ACL);
    if (index >= aces.size())
      return Fail(ERROR_INVALID_PARAMETER);
    // Entries of kinds this layer does not model are kept byte for byte by moving the tail.
    auto* base = reinterpret_cast<uint8_t*>(acl);
    size_t offset = sizeof(ACL);
    for (DWORD i = 0; i < index; ++i) {
      uint16_t size;
      std::memcpy(&size, base + offset + 2, sizeof(size));
      offset += size;
    }
    uint16_t size;
    std::memcpy(&size, base + offset + 2, sizeof(size));
    size_t end = sizeof(ACL);
    for (size_t i = 0; i < aces.size(); ++i) {
      uint16_t each;
      std::memcpy(&each, base + end + 2, sizeof(each));
      end += each;
    }
    // With entries of 20, 24 and 20 bytes, end is 72. Deleting index 1 gives offset 28 and size
    // 24, so the last 20 bytes move from 52 to 28 and the 24 bytes from 48 on are cleared. The two
    // ranges can overlap, which memmove allows.
    std::memmove(base + offset, base + offset + size, end - offset - size);
    std::memset(base + end - size, 0, size);
    // AclSize stays as it was, so the freed bytes can take a later entry.
    acl->AceCount = static_cast<WORD>(aces.size() - 1);
    return TRUE;
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  return AddAce(acl, revision, ACCESS_ALLOWED_ACE_TYPE, 0, mask, sid);
}

BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  return AddAce(acl, revision, ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid);
}

BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  return AddAce(acl, revision, ACCESS_DENIED_ACE_TYPE, 0, mask, sid);
}

BOOL AddAccessDeniedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  return AddAce(acl, revision, ACCESS_DENIED_ACE_TYPE, flags, mask, sid);
}

// Builds a new list and leaves oldAcl unchanged. A count of zero is valid even with null entries,
// and a null oldAcl stands for an empty list.
DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl, PACL* newAcl) {
  if (newAcl == nullptr || (count != 0 && entries == nullptr))
    return ERROR_INVALID_PARAMETER;
  try {
    std::vector<Ace> aces;
    if (oldAcl != nullptr && !plat::security::ReadAcl(oldAcl, &aces))
      return ERROR_INVALID_ACL;
    std::vector<Ace> denials;
    std::vector<Ace> grants;
    for (ULONG i = 0; i < count; ++i) {
      const EXPLICIT_ACCESS_W& entry = entries[i];
      Ace ace;
      // One trustee that does not resolve fails the whole call, before *newAcl is written.
      if (!TrusteeSid(entry.Trustee, &ace.sid))
        return ERROR_NONE_MAPPED;
      ace.mask = entry.grfAccessPermissions;
      ace.flags = InheritanceFlags(entry.grfInheritance);
      // SET and REVOKE replace what the old list gave this trustee.
      if (entry.grfAccessMode == SET_ACCESS || entry.grfAccessMode == REVOKE_ACCESS) {
        std::vector<Ace> kept;
        for (Ace& old : aces) {
          if (old.sid != ace.sid)
            kept.push_back(std::move(old));
        }
        aces = std::move(kept);
      }
      // New entries wait in two lists so that their final place does not depend on input order.
      // With X in the old list, granting Y and then denying Z gives: deny Z, X, allow Y.
      switch (entry.grfAccessMode) {
        case GRANT_ACCESS:
        case SET_ACCESS:
          ace.type = ACCESS_ALLOWED_ACE_TYPE;
          grants.push_back(std::move(ace));
          break;
        case DENY_ACCESS:
          ace.type = ACCESS_DENIED_ACE_TYPE;
          denials.push_back(std::move(ace));
          break;
        // The filter above has already done the work of a revoke, so no entry is added.
        case REVOKE_ACCESS:
        case NOT_USED_ACCESS:
          break;
        default:
          return ERROR_INVALID_PARAMETER;
      }
    }
    // Explicit denials first, then the old entries, then the new grants: Windows' order.
    std::vector<Ace> result = std::move(denials);
    for (Ace& ace : aces)
      result.push_back(std::move(ace));
    for (Ace& ace : grants)
      result.push_back(std::move(ace));
    const std::vector<uint8_t> bytes = plat::security::BuildAcl(result);
    // The total must fit the 16-bit AclSize field.
    if (bytes.size() > 0xFFFF)
      return ERROR_ALLOTTED_SPACE_EXCEEDED;
    *newAcl = static_cast<PACL>(plat::security::CopyToLocalBlock(bytes.data(), bytes.size()));
    return *newAcl != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}
