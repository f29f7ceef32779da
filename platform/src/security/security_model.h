// The layer's own form of SIDs, ACLs and security descriptors. The Windows structures are bytes
// that callers build and hand over (absolute descriptors with pointers, self-relative ones with
// offsets); every call reads them into this form first, checking each size against what holds
// it, and writes the Windows form back from it, so no call walks a caller's bytes unchecked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/security.h"

namespace plat::security {

// A SID in its binary form: revision, count, 48-bit authority, sub-authorities.
using SidBytes = std::vector<uint8_t>;

struct Ace {
  uint8_t type = ACCESS_ALLOWED_ACE_TYPE;
  uint8_t flags = 0;
  uint32_t mask = 0;
  SidBytes sid;
};

struct Descriptor {
  // The control word without SE_SELF_RELATIVE, SE_DACL_PRESENT and SE_SACL_PRESENT, which the
  // members below decide.
  uint16_t control = 0;
  std::optional<SidBytes> owner;
  std::optional<SidBytes> group;
  bool daclPresent = false;
  bool daclNull = false;  // present without a list: every account may do anything
  std::vector<Ace> dacl;
};

// Reads a SID at `sid`; false when it is not a valid one. `available` bounds the bytes read.
bool ReadSid(const void* sid, size_t available, SidBytes* out);
bool ReadSid(const void* sid, SidBytes* out);
SidBytes MakeSid(uint64_t authority, std::initializer_list<uint32_t> subAuthorities);
// "S-1-5-18" or an SDDL alias ("SY", "BA", "WD", "OW", ...).
std::optional<SidBytes> SidFromText(std::wstring_view text);
std::wstring SidToText(const SidBytes& sid);

SidBytes EveryoneSid();        // S-1-1-0
SidBytes LocalSystemSid();     // S-1-5-18
SidBytes AdministratorsSid();  // S-1-5-32-544
SidBytes UsersSid();           // S-1-5-32-545
SidBytes CreatorOwnerSid();    // S-1-3-0
SidBytes OwnerRightsSid();     // S-1-3-4

// An ACL's entries; false (ERROR_INVALID_ACL) for a malformed list.
bool ReadAcl(const ACL* acl, std::vector<Ace>* aces);
// The Windows form of the entries in a block of exactly `size` bytes (0: as small as fits).
std::vector<uint8_t> BuildAcl(const std::vector<Ace>& aces, size_t size = 0);
size_t AceSize(const Ace& ace);

// Either form; false for a descriptor that is not valid.
bool ReadDescriptor(const void* descriptor, Descriptor* out);
// One malloc'ed self-relative block (freed with LocalFree); null when memory runs out.
void* BuildSelfRelative(const Descriptor& descriptor, ULONG* size);

// A malloc'ed copy of the bytes, for the calls whose results the caller frees with LocalFree.
void* CopyToLocalBlock(const void* bytes, size_t size);

}  // namespace plat::security
