// The SID calls of advapi32 over the layer's SID form.
#include <cstdlib>
#include <cstring>

#include "plat/text.h"
#include "security_model.h"

namespace {

using plat::security::SidBytes;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Builds the SID for a known type. Other types give false and leave `sid` untouched.
bool WellKnown(WELL_KNOWN_SID_TYPE type, SidBytes* sid) {
  using plat::security::MakeSid;
  switch (type) {
    case WinNullSid:
      *sid = MakeSid(0, {0});
      return true;
    case WinWorldSid:
      *sid = MakeSid(1, {0});
      return true;
    case WinLocalSid:
      *sid = MakeSid(2, {0});
      return true;
    case WinCreatorOwnerSid:
      *sid = MakeSid(3, {0});
      return true;
    case WinCreatorGroupSid:
      *sid = MakeSid(3, {1});
      return true;
    case WinInteractiveSid:
      *sid = MakeSid(5, {4});
      return true;
    case WinAuthenticatedUserSid:
      *sid = MakeSid(5, {11});
      return true;
    case WinLocalSystemSid:
      *sid = MakeSid(5, {18});
      return true;
    case WinLocalServiceSid:
      *sid = MakeSid(5, {19});
      return true;
    case WinNetworkServiceSid:
      *sid = MakeSid(5, {20});
      return true;
    case WinBuiltinDomainSid:
      *sid = MakeSid(5, {32});
      return true;
    case WinBuiltinAdministratorsSid:
      *sid = MakeSid(5, {32, 544});
      return true;
    case WinBuiltinUsersSid:
      *sid = MakeSid(5, {32, 545});
      return true;
    case WinBuiltinGuestsSid:
      *sid = MakeSid(5, {32, 546});
      return true;
  }
  return false;
}

}  // namespace

BOOL IsValidSid(PSID sid) {
  SidBytes bytes;
  return plat::security::ReadSid(sid, &bytes) ? TRUE : FALSE;
}

// An invalid SID gives 0, which no valid one can, since the header alone takes 8 bytes.
DWORD GetLengthSid(PSID sid) {
  SidBytes bytes;
  if (!plat::security::ReadSid(sid, &bytes))
    return 0;
  return static_cast<DWORD>(bytes.size());
}

// FALSE stands for both "different" and "invalid", so the last error tells them apart: it is
// cleared when both SIDs were read.
BOOL EqualSid(PSID first, PSID second) {
  SidBytes a, b;
  if (!plat::security::ReadSid(first, &a) || !plat::security::ReadSid(second, &b))
    return Fail(ERROR_INVALID_SID);
  SetLastError(ERROR_SUCCESS);
  // Compares whole byte strings, so revision, count, authority and every sub-authority must match.
  return a == b ? TRUE : FALSE;
}

BOOL CopySid(DWORD destinationLength, PSID destination, PSID source) {
  SidBytes bytes;
  if (!plat::security::ReadSid(source, &bytes))
    return Fail(ERROR_INVALID_SID);
  // The source is read first because its length decides whether the destination is large enough.
  // Nothing is written when it is not.
  if (destination == nullptr || destinationLength < bytes.size())
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(destination, bytes.data(), bytes.size());
  return TRUE;
}

DWORD GetSidLengthRequired(BYTE subAuthorityCount) {
  return 8 + 4u * subAuthorityCount;
}

// Writes into the caller's memory, which must hold GetSidLengthRequired(count) bytes. The
// sub-authorities start as zeros, for the caller to fill in through GetSidSubAuthority.
BOOL InitializeSid(PSID sid, PSID_IDENTIFIER_AUTHORITY authority, BYTE count) {
  if (sid == nullptr || authority == nullptr || count > SID_MAX_SUB_AUTHORITIES)
    return Fail(ERROR_INVALID_PARAMETER);
  auto* p = static_cast<uint8_t*>(sid);
  p[0] = SID_REVISION;
  p[1] = count;
  std::memcpy(p + 2, authority->Value, 6);
  std::memset(p + 8, 0, 4u * count);
  return TRUE;
}

PDWORD GetSidSubAuthority(PSID sid, DWORD index) {
  auto* p = static_cast<uint8_t*>(sid);
  // Cleared up front so that a caller can tell success by the last error; the failure branch sets
  // it again.
  SetLastError(ERROR_SUCCESS);
  if (p == nullptr || index >= p[1]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Points into the caller's SID, so writing through it changes that SID. Index 0 is at byte 8,
  // index 1 at byte 12.
  return reinterpret_cast<PDWORD>(p + 8 + 4 * index);
}

BYTE* GetSidSubAuthorityCount(PSID sid) {
  return sid == nullptr ? nullptr : static_cast<uint8_t*>(sid) + 1;
}

// Takes one to eight sub-authorities, as many as there are parameters; those beyond `count` are
// ignored. The block comes from malloc and goes back through FreeSid.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid) {
  if (sid == nullptr || authority == nullptr || count == 0 || count > 8)
    return Fail(ERROR_INVALID_PARAMETER);
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  void* block = std::malloc(GetSidLengthRequired(count));
  if (block == nullptr)
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // Cannot fail here, since the pointers and the count have been checked. It must run before the
  // copy below, because it zeroes the sub-authorities.
  InitializeSid(block, authority, count);
  std::memcpy(static_cast<uint8_t*>(block) + 8, subs, 4u * count);
  *sid = block;
  return TRUE;
}

// Returns null so that the caller can clear its pointer in the same statement.
PVOID FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID /*domainSid*/, PSID sid, DWORD* size) {
  if (size == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  SidBytes bytes;
  if (!WellKnown(type, &bytes))
    return Fail(ERROR_INVALID_PARAMETER);
  // A null `sid` asks for the size. Either way the needed size is stored before the call fails, so
  // a caller can allocate and call again: S-1-5-32-544 needs 16 bytes.
  if (sid == nullptr || *size < bytes.size()) {
    *size = static_cast<DWORD>(bytes.size());
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(sid, bytes.data(), bytes.size());
  *size = static_cast<DWORD>(bytes.size());
  return TRUE;
}

// Builds the SID of the type and compares bytes. An invalid SID or an unsupported type gives
// FALSE, just as a mismatch does.
BOOL IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  SidBytes bytes, known;
  return plat::security::ReadSid(sid, &bytes) && WellKnown(type, &known) && bytes == known;
}

// Accepts what SidFromText accepts, aliases such as "BA" included. The caller owns the block that
// is returned.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
  if (text == nullptr || sid == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  try {
    std::optional<SidBytes> bytes = plat::security::SidFromText(text);
    if (!bytes)
      return Fail(ERROR_INVALID_SID);
    *sid = plat::security::CopyToLocalBlock(bytes->data(), bytes->size());
    return *sid != nullptr ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
  if (text == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  try {
    SidBytes bytes;
    if (!plat::security::ReadSid(sid, &bytes))
      return Fail(ERROR_INVALID_SID);
    // Always the numeric form, even for an account that has an alias. The terminator is copied
    // with the text.
    const std::wstring value = plat::security::SidToText(bytes);
    *text = static_cast<LPWSTR>(
        plat::security::CopyToLocalBlock(value.c_str(), (value.size() + 1) * sizeof(wchar_t)));
    return *text != nullptr ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
