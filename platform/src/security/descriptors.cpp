// Security descriptor calls of advapi32. The Set calls work on absolute descriptors only, as on
// Windows; the Get calls read both forms.
#include <cstring>

#include "security_model.h"

namespace {

using plat::security::Descriptor;

// Lets a refusal be one return statement. Absolute sets the error by itself because it returns a
// pointer.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// An absolute descriptor that the Set calls may change; null with the error set otherwise.
SECURITY_DESCRIPTOR* Absolute(PSECURITY_DESCRIPTOR descriptor) {
  auto* absolute = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
  // The null test must come first, since the revision is read through the pointer.
  if (absolute == nullptr || absolute->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  // The self-relative form holds 32-bit offsets where this type holds pointers. Storing a pointer
  // through it would overwrite offsets or, with 64-bit pointers, the data packed behind the
  // shorter header.
  if (absolute->Control & SE_SELF_RELATIVE) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  return absolute;
}

// The address of a part of either form, as the Get calls hand it out (a pointer into the
// caller's own descriptor).
void* PartOf(PSECURITY_DESCRIPTOR descriptor, int part) {
  // Revision and Control lie at the same offsets in both forms, so the relative type can read the
  // flag that tells them apart. The descriptor must not be null; the Get calls test that before
  // they come here.
  const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  if (header->Control & SE_SELF_RELATIVE) {
    // Part 0 is the owner, 1 the group and 2 the DACL, in both tables. An offset of 0 means that
    // the part is absent, and 20 means 20 bytes from the start of the descriptor.
    const DWORD offsets[] = {header->Owner, header->Group, header->Dacl};
    return offsets[part] == 0 ? nullptr : static_cast<uint8_t*>(descriptor) + offsets[part];
  }
  const auto* absolute = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
  void* parts[] = {absolute->Owner, absolute->Group, absolute->Dacl};
  return parts[part];
}

}  // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (descriptor == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (revision != SECURITY_DESCRIPTOR_REVISION)
    return Fail(ERROR_UNKNOWN_REVISION);
  // Zeroing leaves SE_SELF_RELATIVE clear and each part null, which makes this an empty absolute
  // descriptor. It has to come before the owner, group and DACL setters, because Absolute refuses
  // a descriptor without the right revision.
  std::memset(descriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

// Validity means that ReadDescriptor can parse it; the parsed copy is thrown away. An exception
// counts as not valid, and the last error is not set here.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  try {
    Descriptor parsed;
    return plat::security::ReadDescriptor(descriptor, &parsed) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor) {
  try {
    Descriptor parsed;
    if (!plat::security::ReadDescriptor(descriptor, &parsed))
      return 0;
    // The length is measured by building a self-relative copy, which is freed at once because only
    // its size is wanted.
    ULONG size = 0;
    void* block = plat::security::BuildSelfRelative(parsed, &size);
    std::free(block);
    // An absolute descriptor counts its header and the parts it points at.
    const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
    // The measured size includes the relative header, so only the difference between the headers
    // is added. With 64-bit pointers they take 40 and 20 bytes, which makes an absolute descriptor
    // count 20 more.
    if (!(header->Control & SE_SELF_RELATIVE))
      size += sizeof(SECURITY_DESCRIPTOR) - sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    return size;
  } catch (...) {
    return 0;
  }
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl,
                               BOOL defaulted) {
  SECURITY_DESCRIPTOR* absolute = Absolute(descriptor);
  if (absolute == nullptr)
    return FALSE;
  // Both flags and the pointer are reset first, so a call with present FALSE removes an earlier
  // DACL and ignores the other two arguments.
  absolute->Control &= ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
  absolute->Dacl = nullptr;
  if (present) {
    absolute->Control |= SE_DACL_PRESENT;
    // The pointer itself is stored, so the ACL must outlive its use through this descriptor. A
    // null here, with SE_DACL_PRESENT set, is a null DACL that grants everyone full access, unlike
    // an empty one, which grants nothing.
    absolute->Dacl = dacl;
    if (defaulted)
      absolute->Control |= SE_DACL_DEFAULTED;
  }
  return TRUE;
}

// A null *dacl has two meanings that *present separates: TRUE is a null DACL, FALSE is no DACL at
// all. The defaulted output is optional.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl,
                               LPBOOL defaulted) {
  const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  if (header == nullptr || header->Revision != SECURITY_DESCRIPTOR_REVISION || present == nullptr ||
      dacl == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  *present = (header->Control & SE_DACL_PRESENT) ? TRUE : FALSE;
  *dacl = *present ? static_cast<PACL>(PartOf(descriptor, 2)) : nullptr;
  if (defaulted != nullptr)
    *defaulted = (header->Control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
  return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
  SECURITY_DESCRIPTOR* absolute = Absolute(descriptor);
  if (absolute == nullptr)
    return FALSE;
  // Stored by address without a look at the SID, so it has to stay alive as long as the descriptor
  // uses it. Null takes the owner away.
  absolute->Owner = owner;
  absolute->Control &= ~SE_OWNER_DEFAULTED;
  if (defaulted)
    absolute->Control |= SE_OWNER_DEFAULTED;
  return TRUE;
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
  const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  if (header == nullptr || header->Revision != SECURITY_DESCRIPTOR_REVISION || owner == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  *owner = PartOf(descriptor, 0);
  if (defaulted != nullptr)
    *defaulted = (header->Control & SE_OWNER_DEFAULTED) ? TRUE : FALSE;
  return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted) {
  SECURITY_DESCRIPTOR* absolute = Absolute(descriptor);
  if (absolute == nullptr)
    return FALSE;
  // As with the owner, the descriptor borrows the caller's SID.
  absolute->Group = group;
  absolute->Control &= ~SE_GROUP_DEFAULTED;
  if (defaulted)
    absolute->Control |= SE_GROUP_DEFAULTED;
  return TRUE;
}

BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group, LPBOOL defaulted) {
  const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  if (header == nullptr || header->Revision != SECURITY_DESCRIPTOR_REVISION || group == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  *group = PartOf(descriptor, 1);
  if (defaulted != nullptr)
    *defaulted = (header->Control & SE_GROUP_DEFAULTED) ? TRUE : FALSE;
  return TRUE;
}

// Reads either form and does not insist on a known revision; it reports the one it finds.
BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                  PSECURITY_DESCRIPTOR_CONTROL control, LPDWORD revision) {
  const auto* header = static_cast<const SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  if (header == nullptr || control == nullptr || revision == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  *control = header->Control;
  *revision = header->Revision;
  return TRUE;
}

BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                  SECURITY_DESCRIPTOR_CONTROL bitsOfInterest,
                                  SECURITY_DESCRIPTOR_CONTROL bitsToSet) {
  constexpr SECURITY_DESCRIPTOR_CONTROL kSettable =
      SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED |
      SE_SACL_AUTO_INHERITED | SE_DACL_PROTECTED | SE_SACL_PROTECTED;
  // Two rules: only the inheritance and protection bits may be named, and a bit to set must also
  // be named in bitsOfInterest. Flags such as SE_DACL_PRESENT or SE_SELF_RELATIVE are thus
  // refused, as they must agree with the layout and the pointers.
  if ((bitsOfInterest & ~kSettable) != 0 || (bitsToSet & ~bitsOfInterest) != 0)
    return Fail(ERROR_INVALID_PARAMETER);
  auto* header = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(descriptor);
  if (header == nullptr || header->Revision != SECURITY_DESCRIPTOR_REVISION)
    return Fail(ERROR_INVALID_SECURITY_DESCR);
  // Named bits are cleared and then set as asked, and the others stay. Naming SE_DACL_PROTECTED
  // with bitsToSet 0 turns it off; with the same bit in bitsToSet it turns on.
  header->Control =
      static_cast<SECURITY_DESCRIPTOR_CONTROL>((header->Control & ~bitsOfInterest) | bitsToSet);
  return TRUE;
}
