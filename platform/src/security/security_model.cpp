/*
 * Converts SIDs, access lists and descriptors between the Windows byte layout, SDDL text and value
 * types that own their bytes. On the way in, ReadDescriptor finds the owner, group and list by
 * offset or pointer and passes them to ReadSid and ReadAcl, which check the lengths in the headers
 * and copy what they accept. On the way out, BuildSelfRelative packs the SIDs and the result of
 * BuildAcl into one allocated block. The only shared state is the alias table behind SidFromText,
 * which is built on first use and not changed afterwards.
 */
#include "security_model.h"

#include <cstdlib>
#include <cstring>

namespace plat::security {
namespace {

// One byte of revision, one of count and six of authority; the sub-authorities follow, four bytes
// each.
constexpr size_t kSidHeader = 8;
constexpr size_t kAclHeader = sizeof(ACL);
// Type, flags, a 16-bit size and the mask: the SID of an allow, deny or audit entry starts right
// behind them.
constexpr size_t kAceHeader = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);

// Copies the bytes because a field inside a caller's block need not be aligned for a direct read.
// The value is taken in the machine's own byte order.
uint16_t ReadWord(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

uint32_t ReadDword(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

void AppendDword(std::vector<uint8_t>* out, uint32_t value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out->insert(out->end(), p, p + sizeof(value));
}

struct Alias {
  const wchar_t* name;
  uint64_t authority;
  std::vector<uint32_t> subAuthorities;
};

// The table is deliberately left allocated, so it can still be used while other static objects are
// destroyed. Its first construction is thread-safe, as for any function-local static.
const std::vector<Alias>& Aliases() {
  static const auto* aliases = new std::vector<Alias>{
      {L"WD", 1, {0}},       {L"CO", 3, {0}},       {L"CG", 3, {1}},       {L"OW", 3, {4}},
      {L"IU", 5, {4}},       {L"AU", 5, {11}},      {L"SY", 5, {18}},      {L"LS", 5, {19}},
      {L"NS", 5, {20}},      {L"BA", 5, {32, 544}}, {L"BU", 5, {32, 545}}, {L"BG", 5, {32, 546}},
      {L"PU", 5, {32, 547}}, {L"AN", 5, {7}},
  };
  return *aliases;
}

// Reads a decimal or "0x" number no larger than `limit`. Empty text, signs and spaces are refused,
// and `value` is written only on success.
bool ParseNumber(std::wstring_view text, uint64_t limit, uint64_t* value) {
  if (text.empty() || text.size() > 20)
    return false;
  uint64_t result = 0;
  bool hex = text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
  if (hex)
    text.remove_prefix(2);
  for (wchar_t c : text) {
    unsigned digit;
    if (c >= L'0' && c <= L'9')
      digit = c - L'0';
    else if (hex && c >= L'a' && c <= L'f')
      digit = c - L'a' + 10;
    else if (hex && c >= L'A' && c <= L'F')
      digit = c - L'A' + 10;
    else
      return false;
    const uint64_t base = hex ? 16 : 10;
    // Tests before multiplying, so the product cannot overflow. With the limit 4294967295 and
    // 429496729 read so far, a next digit 5 gives (4294967295 - 5) / 10 = 429496729 and passes; a
    // 6 gives 429496728 and is refused.
    if (result > (limit - digit) / base)
      return false;
    result = result * base + digit;
  }
  *value = result;
  return true;
}

}  // namespace

// Copies exactly the bytes that the SID's count calls for: a count of 2 means 8 + 4 * 2 = 16. The
// header must fit before the count is read, and the whole SID before it is copied. Bytes after it
// are ignored, so `available` may be larger.
bool ReadSid(const void* sid, size_t available, SidBytes* out) {
  if (sid == nullptr || available < kSidHeader)
    return false;
  const auto* p = static_cast<const uint8_t*>(sid);
  if (p[0] != SID_REVISION || p[1] > SID_MAX_SUB_AUTHORITIES)
    return false;
  const size_t size = kSidHeader + 4u * p[1];
  if (size > available)
    return false;
  out->assign(p, p + size);
  return true;
}

// For callers that have only a pointer. The SID's own count then decides how much is read, so the
// memory behind the pointer must hold that many bytes.
bool ReadSid(const void* sid, SidBytes* out) {
  return ReadSid(sid, SECURITY_MAX_SID_SIZE, out);
}

SidBytes MakeSid(uint64_t authority, std::initializer_list<uint32_t> subAuthorities) {
  SidBytes sid{SID_REVISION, static_cast<uint8_t>(subAuthorities.size())};
  // The authority is stored with its highest byte first, unlike the sub-authorities: authority 5
  // becomes 00 00 00 00 00 05.
  for (int shift = 40; shift >= 0; shift -= 8)
    sid.push_back(static_cast<uint8_t>(authority >> shift));
  for (uint32_t sub : subAuthorities)
    AppendDword(&sid, sub);
  return sid;
}

// Tries the aliases first, in exact upper case, and then the numeric form. "S-1-5-32-544" splits
// into the parts 1, 5, 32 and 544: revision, authority and two sub-authorities.
std::optional<SidBytes> SidFromText(std::wstring_view text) {
  for (const Alias& alias : Aliases()) {
    if (text == alias.name) {
      SidBytes sid = MakeSid(alias.authority, {});
      // MakeSid takes an initializer list, which cannot be made from a vector, so it builds the
      // header with a count of 0. The real count is set here and the sub-authorities are added
      // behind it.
      sid[1] = static_cast<uint8_t>(alias.subAuthorities.size());
      for (uint32_t sub : alias.subAuthorities)
        AppendDword(&sid, sub);
      return sid;
    }
  }
  if (text.size() < 4 || (text[0] != L'S' && text[0] != L's') || text[1] != L'-')
    return std::nullopt;
  text.remove_prefix(2);
  std::vector<uint64_t> parts;
  while (true) {
    size_t dash = text.find(L'-');
    uint64_t value = 0;
    // The authority takes 48 bits, every other part 32.
    const uint64_t limit = parts.size() == 1 ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull;
    // A doubled or trailing dash leaves an empty piece, which ParseNumber refuses.
    if (!ParseNumber(text.substr(0, dash), limit, &value))
      return std::nullopt;
    parts.push_back(value);
    if (dash == std::wstring_view::npos)
      break;
    text.remove_prefix(dash + 1);
  }
  // The first test must come first: with fewer than two parts the unsigned subtraction would wrap.
  // "S-1-5", with no sub-authorities, is accepted.
  if (parts.size() < 2 || parts[0] != SID_REVISION || parts.size() - 2 > SID_MAX_SUB_AUTHORITIES)
    return std::nullopt;
  SidBytes sid = MakeSid(parts[1], {});
  sid[1] = static_cast<uint8_t>(parts.size() - 2);
  for (size_t i = 2; i < parts.size(); ++i)
    AppendDword(&sid, static_cast<uint32_t>(parts[i]));
  return sid;
}

// Expects a well-formed SID, as ReadSid and MakeSid yield: at least eight bytes, and as many
// sub-authorities as its count says. The revision can be fixed text because both admit only
// SID_REVISION.
std::wstring SidToText(const SidBytes& sid) {
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i)
    authority = authority << 8 | sid[i];
  std::wstring text = L"S-1-" + std::to_wstring(authority);
  for (size_t i = 0; i < sid[1]; ++i)
    text += L"-" + std::to_wstring(ReadDword(sid.data() + kSidHeader + 4 * i));
  return text;
}

SidBytes EveryoneSid() {
  return MakeSid(1, {0});
}
SidBytes LocalSystemSid() {
  return MakeSid(5, {18});
}
SidBytes AdministratorsSid() {
  return MakeSid(5, {32, 544});
}
SidBytes UsersSid() {
  return MakeSid(5, {32, 545});
}
SidBytes CreatorOwnerSid() {
  return MakeSid(3, {0});
}
SidBytes OwnerRightsSid() {
  return MakeSid(3, {4});
}

size_t AceSize(const Ace& ace) {
  return kAceHeader + ace.sid.size();
}

// Walks the entries by their own sizes within AclSize. On failure `aces` may hold the entries
// before the bad one, so the result must be checked before the list is used.
bool ReadAcl(const ACL* acl, std::vector<Ace>* aces) {
  if (acl == nullptr)
    return false;
  const auto* p = reinterpret_cast<const uint8_t*>(acl);
  if ((acl->AclRevision != ACL_REVISION && acl->AclRevision != ACL_REVISION_DS) ||
      acl->AclSize < kAclHeader)
    return false;
  aces->clear();
  size_t offset = kAclHeader;
  for (WORD i = 0; i < acl->AceCount; ++i) {
    if (acl->AclSize - offset < sizeof(ACE_HEADER))
      return false;
    const uint8_t* entry = p + offset;
    const uint16_t size = ReadWord(entry + 2);
    // Keeps `offset` from passing AclSize, which the unsigned subtraction at the top of the next
    // pass relies on. The lower bound makes each entry move the offset forward.
    if (size < sizeof(ACE_HEADER) || size > acl->AclSize - offset)
      return false;
    Ace ace;
    ace.type = entry[0];
    ace.flags = entry[1];
    // Entries of other kinds (audit, object entries) are kept as their bytes' first fields would
    // read; the layer acts only on allow and deny entries.
    if (size >= kAceHeader)
      ace.mask = ReadDword(entry + 4);
    if (ace.type == ACCESS_ALLOWED_ACE_TYPE || ace.type == ACCESS_DENIED_ACE_TYPE ||
        ace.type == SYSTEM_AUDIT_ACE_TYPE) {
      // The SID is bounded by its own entry, not by the list: an entry of 20 bytes leaves 12, just
      // enough for S-1-5-18.
      if (size < kAceHeader || !ReadSid(entry + kAceHeader, size - kAceHeader, &ace.sid))
        return false;
    }
    aces->push_back(std::move(ace));
    offset += size;
  }
  return true;
}

// Writes the entries behind a blank header and fills the header in last, once the total size is
// known. `size` can only pad the block with zeros; it does not cut entries off.
std::vector<uint8_t> BuildAcl(const std::vector<Ace>& aces, size_t size) {
  std::vector<uint8_t> out(kAclHeader, 0);
  for (const Ace& ace : aces) {
    out.push_back(ace.type);
    out.push_back(ace.flags);
    const uint16_t aceSize = static_cast<uint16_t>(AceSize(ace));
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&aceSize),
               reinterpret_cast<const uint8_t*>(&aceSize) + 2);
    AppendDword(&out, ace.mask);
    out.insert(out.end(), ace.sid.begin(), ace.sid.end());
  }
  if (size > out.size())
    out.resize(size, 0);
  ACL header{};
  header.AclRevision = ACL_REVISION;
  header.AclSize = static_cast<WORD>(out.size());
  header.AceCount = static_cast<WORD>(aces.size());
  std::memcpy(out.data(), &header, sizeof(header));
  return out;
}

bool ReadDescriptor(const void* descriptor, Descriptor* out) {
  if (descriptor == nullptr)
    return false;
  // Both forms begin with the same revision and control fields, so these can be read before it is
  // known which form this is.
  const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  if (header->Revision != SECURITY_DESCRIPTOR_REVISION)
    return false;
  const uint16_t control = header->Control;
  *out = Descriptor{};
  // The three bits removed here describe the layout. BuildSelfRelative sets the ones it needs from
  // the members, so a stale bit cannot contradict them.
  out->control = control & ~(SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_SACL_PRESENT);
  const void* owner = nullptr;
  const void* group = nullptr;
  const void* dacl = nullptr;
  if (control & SE_SELF_RELATIVE) {
    // Offsets from the block's start; the block's own size is not known here, so each part is
    // read with the size that its own header gives.
    const auto* base = static_cast<const uint8_t*>(descriptor);
    // An offset of 0 would point at the header itself and means that the part is absent.
    if (header->Owner != 0)
      owner = base + header->Owner;
    if (header->Group != 0)
      group = base + header->Group;
    if (header->Dacl != 0)
      dacl = base + header->Dacl;
  } else {
    const auto* absolute = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    owner = absolute->Owner;
    group = absolute->Group;
    dacl = absolute->Dacl;
  }
  if (owner != nullptr) {
    out->owner.emplace();
    if (!ReadSid(owner, &*out->owner))
      return false;
  }
  if (group != nullptr) {
    out->group.emplace();
    if (!ReadSid(group, &*out->group))
      return false;
  }
  out->daclPresent = (control & SE_DACL_PRESENT) != 0;
  // Without the present bit the list pointer is ignored. With the bit set and no list, the
  // descriptor has a null list, which is kept apart from an empty one.
  if (out->daclPresent) {
    out->daclNull = dacl == nullptr;
    if (dacl != nullptr && !ReadAcl(static_cast<const ACL*>(dacl), &out->dacl))
      return false;
  }
  return true;
}

// The header's space is reserved first, so the block's size at each step is the next part's
// offset: with a 20-byte header, a 12-byte owner lies at 20 and the group at 32. A null list
// leaves its offset at 0 with the present bit set, which ReadDescriptor reads back as null.
void* BuildSelfRelative(const Descriptor& descriptor, ULONG* size) {
  std::vector<uint8_t> block(sizeof(SECURITY_DESCRIPTOR_RELATIVE), 0);
  SECURITY_DESCRIPTOR_RELATIVE header{};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  header.Control = static_cast<uint16_t>(descriptor.control | SE_SELF_RELATIVE);
  auto place = [&block](const std::vector<uint8_t>& bytes) {
    const DWORD offset = static_cast<DWORD>(block.size());
    block.insert(block.end(), bytes.begin(), bytes.end());
    return offset;
  };
  if (descriptor.owner)
    header.Owner = place(*descriptor.owner);
  if (descriptor.group)
    header.Group = place(*descriptor.group);
  if (descriptor.daclPresent) {
    header.Control |= SE_DACL_PRESENT;
    if (!descriptor.daclNull)
      header.Dacl = place(BuildAcl(descriptor.dacl));
  }
  // Copied last, when the offsets are known. Appending may have moved the block, so no pointer to
  // its header is kept meanwhile.
  std::memcpy(block.data(), &header, sizeof(header));
  if (size != nullptr)
    *size = static_cast<ULONG>(block.size());
  return CopyToLocalBlock(block.data(), block.size());
}

void* CopyToLocalBlock(const void* bytes, size_t size) {
  // Asks for at least one byte, since malloc(0) may return null and callers take null to mean that
  // memory ran out.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr && size != 0)
    std::memcpy(block, bytes, size);
  return block;
}

}  // namespace plat::security
