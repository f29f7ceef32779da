// Security descriptor strings, in both directions. The system writes its descriptors as text
// ("D:(A;;GA;;;SY)(A;;GA;;;BA)..."); a text that does not parse is refused whole, never taken in
// part, since a part of a descriptor can grant more than the whole.
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/text.h"
#include "security_model.h"

namespace {

using plat::security::Ace;
using plat::security::Descriptor;
using plat::security::SidBytes;

// Sets the last error and yields FALSE, so a failed check can end a call in one return statement.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// One two-letter code and the bits it stands for. The tables are scanned from the front, and a
// code's bits are ORed into the result.
struct Code {
  const wchar_t* text;
  uint32_t value;
};

// Used for parsing only: on the way out the mask is written as a hex number, so several codes may
// share bits or, like KR and KX, the whole value.
constexpr Code kRights[] = {
    {L"GA", 0x10000000}, {L"GR", 0x80000000}, {L"GW", 0x40000000}, {L"GX", 0x20000000},
    {L"RC", 0x00020000}, {L"SD", 0x00010000}, {L"WD", 0x00040000}, {L"WO", 0x00080000},
    {L"FA", 0x001F01FF}, {L"FR", 0x00120089}, {L"FW", 0x00120116}, {L"FX", 0x001200A0},
    {L"KA", 0x000F003F}, {L"KR", 0x00020019}, {L"KW", 0x00020006}, {L"KX", 0x00020019},
    {L"CC", 0x00000001}, {L"DC", 0x00000002}, {L"LC", 0x00000004}, {L"SW", 0x00000008},
    {L"RP", 0x00000010}, {L"WP", 0x00000020}, {L"DT", 0x00000040}, {L"LO", 0x00000080},
    {L"CR", 0x00000100},
};

// Used in both directions. The order here is the order in which flags are written, so an entry
// with both inherit flags comes out as "OICI".
constexpr Code kAceFlags[] = {
    {L"OI", OBJECT_INHERIT_ACE}, {L"CI", CONTAINER_INHERIT_ACE}, {L"NP", NO_PROPAGATE_INHERIT_ACE},
    {L"IO", INHERIT_ONLY_ACE},   {L"ID", INHERITED_ACE},
};

// Reads a run of two-letter codes without separators and ORs their bits: "OICI" gives 0x1 | 0x2 =
// 0x3. Empty text is valid and gives 0, and a repeated code changes nothing. On failure `value`
// may already hold the bits of the codes before the bad one, so it counts only when the result is
// true.
bool ParseCodes(std::wstring_view text, const Code* codes, size_t count, uint32_t* value) {
  *value = 0;
  while (!text.empty()) {
    // A single letter left over cannot be a code, so text of odd length is refused.
    if (text.size() < 2)
      return false;
    bool found = false;
    for (size_t i = 0; i < count; ++i) {
      if (text.substr(0, 2) == codes[i].text) {
        *value |= codes[i].value;
        found = true;
        break;
      }
    }
    if (!found)
      return false;
    text.remove_prefix(2);
  }
  return true;
}

// Takes a mask either as "0x" with one to eight hex digits or as a run of right codes. A bare "0x"
// is too short for the first form and fails as an unknown code, and so does a decimal number.
bool ParseRights(std::wstring_view text, uint32_t* value) {
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    // Ten characters are the prefix and eight digits, the most that 32 bits hold; a longer number
    // would lose its top digits in the shift below.
    if (text.size() > 10)
      return false;
    uint32_t result = 0;
    for (wchar_t c : text.substr(2)) {
      unsigned digit;
      if (c >= L'0' && c <= L'9')
        digit = c - L'0';
      else if (c >= L'a' && c <= L'f')
        digit = c - L'a' + 10;
      else if (c >= L'A' && c <= L'F')
        digit = c - L'A' + 10;
      else
        return false;
      result = result << 4 | digit;
    }
    *value = result;
    return true;
  }
  return ParseCodes(text, kRights, std::size(kRights), value);
}

// Cuts at each semicolon and keeps empty fields, since a field's place gives its meaning:
// "A;;GA;;;SY" yields "A", "", "GA", "", "", "SY". The views point into the caller's text and must
// not outlive it.
std::vector<std::wstring_view> SplitFields(std::wstring_view text) {
  std::vector<std::wstring_view> fields;
  while (true) {
    size_t semicolon = text.find(L';');
    // Without a semicolon the count is npos, which takes all that is left as the last field.
    fields.push_back(text.substr(0, semicolon));
    if (semicolon == std::wstring_view::npos)
      return fields;
    text.remove_prefix(semicolon + 1);
  }
}

// "(A;OICI;GA;;;SY)" without its parentheses.
bool ParseAce(std::wstring_view text, Ace* ace) {
  const std::vector<std::wstring_view> fields = SplitFields(text);
  if (fields.size() != 6)
    return false;
  if (fields[0] == L"A")
    ace->type = ACCESS_ALLOWED_ACE_TYPE;
  else if (fields[0] == L"D")
    ace->type = ACCESS_DENIED_ACE_TYPE;
  else
    return false;
  uint32_t flags = 0;
  // The bits of kAceFlags all lie in the low byte, so the narrowing below loses none of them.
  if (!ParseCodes(fields[1], kAceFlags, std::size(kAceFlags), &flags))
    return false;
  ace->flags = static_cast<uint8_t>(flags);
  if (!ParseRights(fields[2], &ace->mask))
    return false;
  // Object entries (with GUIDs) belong to directory objects, which the machine has none of.
  if (!fields[3].empty() || !fields[4].empty())
    return false;
  // The account may be an alias or an "S-1-..." string. An empty field is neither, so an entry
  // without an account is refused.
  std::optional<SidBytes> sid = plat::security::SidFromText(fields[5]);
  if (!sid)
    return false;
  ace->sid = std::move(*sid);
  return true;
}

// The flags and entries of a "D:" section.
bool ParseDacl(std::wstring_view text, Descriptor* descriptor) {
  // Set before anything is read, so a bare "D:" gives a list that is present and empty, which
  // grants nothing. That differs from a descriptor without a "D:" section and from
  // NO_ACCESS_CONTROL.
  descriptor->daclPresent = true;
  // Flags stand before the first entry, in whatever order. Each branch removes what it matched, so
  // "PAI(..." sets the protected bit, then the auto-inherited bit, and stops at the parenthesis.
  while (!text.empty() && text[0] != L'(') {
    if (text.substr(0, 17) == L"NO_ACCESS_CONTROL") {
      descriptor->daclNull = true;
      text.remove_prefix(17);
    } else if (text.substr(0, 2) == L"AI") {
      descriptor->control |= SE_DACL_AUTO_INHERITED;
      text.remove_prefix(2);
    } else if (text.substr(0, 2) == L"AR") {
      descriptor->control |= SE_DACL_AUTO_INHERIT_REQ;
      text.remove_prefix(2);
    } else if (text[0] == L'P') {
      descriptor->control |= SE_DACL_PROTECTED;
      text.remove_prefix(1);
    } else {
      return false;
    }
  }
  // Takes one entry per pass. For "(A;;GA;;;SY)" the closing parenthesis is at 11, so ParseAce
  // gets the 10 characters between, and 12 are removed. Other text between or after the entries, a
  // late flag included, is refused.
  while (!text.empty()) {
    if (text[0] != L'(')
      return false;
    size_t close = text.find(L')');
    if (close == std::wstring_view::npos)
      return false;
    Ace ace;
    if (!ParseAce(text.substr(1, close - 1), &ace))
      return false;
    descriptor->dacl.push_back(std::move(ace));
    text.remove_prefix(close + 1);
  }
  // A null list allows everything and a list of entries restricts, so text that asks for both
  // contradicts itself.
  return !(descriptor->daclNull && !descriptor->dacl.empty());
}

// The start of the next section ("O:", "G:", "D:", "S:") at or after `from`.
size_t NextSection(std::wstring_view text, size_t from) {
  for (size_t i = from; i + 1 < text.size(); ++i) {
    if (text[i + 1] == L':' &&
        (text[i] == L'O' || text[i] == L'G' || text[i] == L'D' || text[i] == L'S')) {
      // Inside an entry a colon cannot appear, so this is a section only outside parentheses.
      size_t open = text.rfind(L'(', i);
      // Both searches look backwards from `i`. In "D:(A;;GA;;;SY)S:" the S at 14 has its nearest
      // "(" at 2 and its nearest ")" at 13; the entry is closed, so a section starts there.
      size_t close = text.rfind(L')', i);
      if (open == std::wstring_view::npos || (close != std::wstring_view::npos && close > open))
        return i;
    }
  }
  return text.size();
}

// Walks the sections in whatever order they come, each allowed once. Empty text passes and leaves
// the descriptor without owner, group or list. On failure `descriptor` may be partly filled, so
// callers must drop it.
bool ParseDescriptor(std::wstring_view text, Descriptor* descriptor) {
  std::wstring cleaned;
  for (wchar_t c : text) {
    if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n')
      cleaned.push_back(c);
  }
  // The views from here on point into `cleaned`, which must stay unchanged until the loop ends.
  std::wstring_view rest = cleaned;
  bool seen[4] = {};
  size_t position = 0;
  // Text before the first section is refused here. After this check `position` is at a section
  // letter with its colon on every pass, so skipping two characters stays within the text.
  if (NextSection(rest, 0) != 0 && !rest.empty())
    return false;
  while (position < rest.size()) {
    const wchar_t kind = rest[position];
    const size_t start = position + 2;
    const size_t end = NextSection(rest, start);
    const std::wstring_view body = rest.substr(start, end - start);
    const int index = kind == L'O' ? 0 : kind == L'G' ? 1 : kind == L'D' ? 2 : 3;
    // Without this a second "D:" would add its entries to the first list, and a second "O:" would
    // replace the owner.
    if (seen[index])
      return false;
    seen[index] = true;
    if (kind == L'O' || kind == L'G') {
      std::optional<SidBytes> sid = plat::security::SidFromText(body);
      if (!sid)
        return false;
      (kind == L'O' ? descriptor->owner : descriptor->group) = std::move(*sid);
    } else if (kind == L'D') {
      if (!ParseDacl(body, descriptor))
        return false;
    }
    // "S:" (audit entries and the integrity label) has no effect on the machine.
    position = end;
  }
  return true;
}

// Writes the mask in the form that ParseRights reads back: at most "0x" and eight digits, which
// fits the buffer with its terminator.
std::wstring Hex(uint32_t value) {
  wchar_t buffer[16];
  std::swprintf(buffer, std::size(buffer), L"0x%x", value);
  return buffer;
}

}  // namespace

// Parses into the layer's form first and builds the Windows block only from a complete result, so
// the caller's pointer is not touched when the text is refused. `size` may be null.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          PULONG size) {
  if (text == nullptr || descriptor == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (revision != SDDL_REVISION_1)
    return Fail(ERROR_UNKNOWN_REVISION);
  try {
    Descriptor parsed;
    if (!ParseDescriptor(text, &parsed))
      return Fail(ERROR_INVALID_PARAMETER);
    *descriptor = plat::security::BuildSelfRelative(parsed, size);
    return *descriptor != nullptr ? TRUE : Fail(ERROR_NOT_ENOUGH_MEMORY);
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR text, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          PULONG size) {
  if (text == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  try {
    // The converted string is a temporary that lives until the full expression ends, so its
    // pointer holds for the whole inner call. That call checks the revision and `descriptor`.
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(plat::FromUtf8(text).c_str(),
                                                                revision, descriptor, size);
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor,
                                                          DWORD revision,
                                                          SECURITY_INFORMATION information,
                                                          LPWSTR* text, PULONG length) {
  if (text == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (revision != SDDL_REVISION_1)
    return Fail(ERROR_UNKNOWN_REVISION);
  try {
    Descriptor parsed;
    if (!plat::security::ReadDescriptor(descriptor, &parsed))
      return Fail(ERROR_INVALID_SECURITY_DESCR);
    std::wstring out;
    // A part is written only when it was asked for and is there; a requested part that the
    // descriptor lacks is left out without an error.
    if ((information & OWNER_SECURITY_INFORMATION) && parsed.owner)
      out += L"O:" + plat::security::SidToText(*parsed.owner);
    if ((information & GROUP_SECURITY_INFORMATION) && parsed.group)
      out += L"G:" + plat::security::SidToText(*parsed.group);
    if ((information & DACL_SECURITY_INFORMATION) && parsed.daclPresent) {
      out += L"D:";
      if (parsed.control & SE_DACL_PROTECTED)
        out += L"P";
      if (parsed.control & SE_DACL_AUTO_INHERITED)
        out += L"AI";
      if (parsed.daclNull)
        out += L"NO_ACCESS_CONTROL";
      for (const Ace& ace : parsed.dacl) {
        // ReadAcl fills in the SID only for allow, deny and audit entries. SidToText needs at
        // least a SID's eight header bytes, so an entry of another kind must not reach it.
        if (ace.type != ACCESS_ALLOWED_ACE_TYPE && ace.type != ACCESS_DENIED_ACE_TYPE)
          continue;
        out += ace.type == ACCESS_ALLOWED_ACE_TYPE ? L"(A;" : L"(D;";
        for (const Code& flag : kAceFlags) {
          if (ace.flags & flag.value)
            out += flag.text;
        }
        // An allow entry for the system account with both inherit flags and full file access
        // becomes "(A;OICI;0x1f01ff;;;S-1-5-18)". Accounts are written as numbers, not aliases;
        // SidFromText reads both.
        out += L";" + Hex(ace.mask) + L";;;" + plat::security::SidToText(ace.sid) + L")";
      }
    }
    *text = static_cast<LPWSTR>(
        plat::security::CopyToLocalBlock(out.c_str(), (out.size() + 1) * sizeof(wchar_t)));
    if (*text == nullptr)
      return Fail(ERROR_NOT_ENOUGH_MEMORY);
    // Counted in characters, with the terminator.
    if (length != nullptr)
      *length = static_cast<ULONG>(out.size() + 1);
    return TRUE;
  } catch (...) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
