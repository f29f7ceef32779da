// Security identifiers, access-control lists and security descriptors of advapi32. The machine's
// objects carry POSIX owners and modes; the layer shows them as SIDs and DACLs and carries the
// DACL of a SECURITY_ATTRIBUTES (CreateFileW, CreateDirectoryW, CreateMutexW, CreateEventW) and of
// SetNamedSecurityInfoW into the mode as far as a mode can hold it (machines/README.md, "Owners
// and access").
#pragma once

#include "win32/types.h"

// One 32-bit mask holds object-specific rights in bits 0 to 15 and standard rights such as DELETE
// from bit 16 up, so a number below 0x10000 has a meaning only together with the kind of object.
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK* PACCESS_MASK;

#ifndef DELETE
// registry.h defines DELETE and READ_CONTROL with these same values, and the guards let the two
// headers meet in one source. Keep the spelling identical on both sides: registry.h has no guard,
// so when it comes second only an identical definition is accepted without complaint.
#define DELETE 0x00010000
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000
#endif
#define WRITE_DAC 0x00040000
#define WRITE_OWNER 0x00080000
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000
#endif
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
// Read, write and execute share the single bit READ_CONTROL, so these three names cannot tell one
// kind of access from another; the object-specific bits do that.
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000
// A bit for an access request, asking for whatever the caller may have. It is not a right to grant
// in an ACE.
#define MAXIMUM_ALLOWED 0x02000000

#define FILE_LIST_DIRECTORY 0x0001
#define FILE_ADD_FILE 0x0002
#define FILE_ADD_SUBDIRECTORY 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
// The same bit as FILE_EXECUTE: on a file it means running it, on a folder passing through it.
#define FILE_TRAVERSE 0x0020
#define FILE_DELETE_CHILD 0x0040
#define FILE_WRITE_ATTRIBUTES 0x0100
// STANDARD_RIGHTS_REQUIRED (0x000F0000), SYNCHRONIZE (0x00100000) and the nine file bits 0x1FF
// together.
#define FILE_ALL_ACCESS 0x001F01FF
#define FILE_GENERIC_READ 0x00120089
// READ_CONTROL and SYNCHRONIZE give 0x00120000; the file bits are 0x0002, 0x0004, FILE_WRITE_EA
// 0x0010 and FILE_WRITE_ATTRIBUTES 0x0100, which add up to 0x0116. DELETE is not among them.
#define FILE_GENERIC_WRITE 0x00120116
#define FILE_GENERIC_EXECUTE 0x001200A0

// SIDs.
typedef struct _SID_IDENTIFIER_AUTHORITY {
  // The authority is a 48-bit number with its highest byte first, so small values such as the 5 of
  // SECURITY_NT_AUTHORITY stand in the last byte.
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

typedef struct _SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  // The array really has SubAuthorityCount elements, stored directly behind the header.
  // sizeof(SID) covers just one of them, so a SID must be sized and copied by GetLengthSid, not by
  // sizeof or plain assignment.
  DWORD SubAuthority[1];
} SID;
// Untyped, since a SID varies in length. The compiler therefore accepts any object pointer here,
// and a pointer to the wrong structure goes unnoticed.
typedef void* PSID;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
// The 8 bytes before the sub-authorities plus SID_MAX_SUB_AUTHORITIES of 4 bytes each: 8 + 15 * 4
// = 68. A buffer of this size holds any SID.
#define SECURITY_MAX_SID_SIZE 68

// The authority macros are brace initializers, the outer pair for the structure and the inner one
// for its array. They can initialize a SID_IDENTIFIER_AUTHORITY variable but cannot be passed as
// an argument.
#define SECURITY_NULL_SID_AUTHORITY \
  {                                 \
    { 0, 0, 0, 0, 0, 0 }            \
  }
#define SECURITY_WORLD_SID_AUTHORITY \
  {                                  \
    { 0, 0, 0, 0, 0, 1 }             \
  }
#define SECURITY_LOCAL_SID_AUTHORITY \
  {                                  \
    { 0, 0, 0, 0, 0, 2 }             \
  }
#define SECURITY_CREATOR_SID_AUTHORITY \
  {                                    \
    { 0, 0, 0, 0, 0, 3 }               \
  }
#define SECURITY_NT_AUTHORITY \
  {                           \
    { 0, 0, 0, 0, 0, 5 }      \
  }

// A RID means something only under its authority: the value 0 is used for the null, world, local
// and creator-owner SIDs alike.
#define SECURITY_NULL_RID 0x00000000L
#define SECURITY_WORLD_RID 0x00000000L
#define SECURITY_LOCAL_RID 0x00000000L
#define SECURITY_CREATOR_OWNER_RID 0x00000000L
#define SECURITY_CREATOR_GROUP_RID 0x00000001L
#define SECURITY_INTERACTIVE_RID 0x00000004L
#define SECURITY_AUTHENTICATED_USER_RID 0x0000000BL
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012L
#define SECURITY_LOCAL_SERVICE_RID 0x00000013L
#define SECURITY_NETWORK_SERVICE_RID 0x00000014L
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
// Comes second, after SECURITY_BUILTIN_DOMAIN_RID. Under SECURITY_NT_AUTHORITY the pair 0x20,
// 0x220 reads in decimal as S-1-5-32-544.
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L
#define DOMAIN_ALIAS_RID_USERS 0x00000221L
#define DOMAIN_ALIAS_RID_GUESTS 0x00000222L

// The numbers are those of Windows and have gaps, so they must stay explicit and cannot serve as a
// dense table index.
typedef enum {
  WinNullSid = 0,
  WinWorldSid = 1,
  WinLocalSid = 2,
  WinCreatorOwnerSid = 3,
  WinCreatorGroupSid = 4,
  WinInteractiveSid = 11,
  WinAuthenticatedUserSid = 17,
  WinLocalSystemSid = 22,
  WinLocalServiceSid = 23,
  WinNetworkServiceSid = 24,
  WinBuiltinDomainSid = 25,
  WinBuiltinAdministratorsSid = 26,
  WinBuiltinUsersSid = 27,
  WinBuiltinGuestsSid = 28,
} WELL_KNOWN_SID_TYPE;

#define ERROR_INVALID_OWNER 1307L
#define ERROR_INVALID_PRIMARY_GROUP 1308L
#define ERROR_NO_SECURITY_ON_OBJECT 1350L
#define ERROR_INVALID_ACL 1336L
#define ERROR_INVALID_SID 1337L
#define ERROR_INVALID_SECURITY_DESCR 1338L
#define ERROR_BAD_INHERITANCE_ACL 1340L
#define ERROR_NONE_MAPPED 1332L
#define ERROR_UNKNOWN_REVISION 1305L
#define ERROR_REVISION_MISMATCH 1306L
#define ERROR_ALLOTTED_SPACE_EXCEEDED 1344L
#define ERROR_INVALID_SECURITY_INFO 1342L

KOVO_EXPORT_C BOOL IsValidSid(PSID sid);
KOVO_EXPORT_C DWORD GetLengthSid(PSID sid);
KOVO_EXPORT_C BOOL EqualSid(PSID first, PSID second);
KOVO_EXPORT_C BOOL CopySid(DWORD destinationLength, PSID destination, PSID source);
// Sets up the header for count sub-authorities; the caller then stores each one through
// GetSidSubAuthority. The buffer must already have the size GetSidLengthRequired gives for that
// count.
KOVO_EXPORT_C BOOL InitializeSid(PSID sid, PSID_IDENTIFIER_AUTHORITY authority, BYTE count);
// Gives a pointer into the SID itself, so writing through it changes the SID. The index must be
// below the sub-authority count.
KOVO_EXPORT_C PDWORD GetSidSubAuthority(PSID sid, DWORD index);
KOVO_EXPORT_C BYTE* GetSidSubAuthorityCount(PSID sid);
// For example, two sub-authorities need 8 + 2 * 4 = 16 bytes.
KOVO_EXPORT_C DWORD GetSidLengthRequired(BYTE subAuthorityCount);
// Free the SID with FreeSid.
KOVO_EXPORT_C BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count,
                                            DWORD sub0, DWORD sub1, DWORD sub2, DWORD sub3,
                                            DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                            PSID* sid);
// Pairs with AllocateAndInitializeSid only. SIDs from ConvertStringSidToSidW go to LocalFree
// instead.
KOVO_EXPORT_C PVOID FreeSid(PSID sid);
// domainSid is not used: the well-known SIDs offered here are not relative to a domain.
KOVO_EXPORT_C BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid,
                                      DWORD* size);
KOVO_EXPORT_C BOOL IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE type);
// "S-1-5-32-544" or an SDDL alias ("BA", "SY", "WD", ...). Free with LocalFree.
KOVO_EXPORT_C BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);
KOVO_EXPORT_C BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);

// Access-control lists.
typedef struct _ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  // Bytes of the whole ACL, with this 8-byte header, its entries and any unused room. Being a
  // WORD, it limits an ACL to 65535 bytes.
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
} ACL, *PACL;

#define ACL_REVISION 2
#define ACL_REVISION_DS 4

typedef struct _ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  // Size of the whole entry with its SID. Entries vary in length, so the next one is found by
  // adding this to the address of the current one.
  WORD AceSize;
} ACE_HEADER, *PACE_HEADER;

#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1
#define SYSTEM_AUDIT_ACE_TYPE 0x2

#define OBJECT_INHERIT_ACE 0x1
#define CONTAINER_INHERIT_ACE 0x2
#define NO_PROPAGATE_INHERIT_ACE 0x4
#define INHERIT_ONLY_ACE 0x8
#define INHERITED_ACE 0x10
// All five inheritance flags above combined: 0x1 + 0x2 + 0x4 + 0x8 + 0x10.
#define VALID_INHERIT_FLAGS 0x1F

typedef struct _ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  // The first four bytes of the SID, which runs on past the structure; its address is the PSID to
  // pass on. An entry takes sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) plus the SID's length: with
  // a 16-byte SID, 12 - 4 + 16 = 24 bytes, so an ACL for that one entry needs 8 + 24 = 32.
  DWORD SidStart;
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;

typedef struct _ACCESS_DENIED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
} ACCESS_DENIED_ACE, *PACCESS_DENIED_ACE;

// Selects which of the two structures below GetAclInformation fills; the buffer and length passed
// must match it.
typedef enum _ACL_INFORMATION_CLASS {
  AclRevisionInformation = 1,
  AclSizeInformation = 2
} ACL_INFORMATION_CLASS;

typedef struct _ACL_REVISION_INFORMATION {
  DWORD AclRevision;
} ACL_REVISION_INFORMATION;

typedef struct _ACL_SIZE_INFORMATION {
  DWORD AceCount;
  DWORD AclBytesInUse;
  DWORD AclBytesFree;
} ACL_SIZE_INFORMATION;

// The length includes the ACL header and must leave room for every entry to be added, because the
// Add functions work within this block and do not enlarge it.
KOVO_EXPORT_C BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
KOVO_EXPORT_C BOOL IsValidAcl(PACL acl);
KOVO_EXPORT_C BOOL GetAclInformation(PACL acl, LPVOID information, DWORD length,
                                     ACL_INFORMATION_CLASS informationClass);
// The result points into the ACL and is not a separate block to free.
KOVO_EXPORT_C BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);
// Later entries move down by one, so pointers from GetAce go stale. A loop that deletes should run
// from the last index to the first, or it skips the entry that follows each deleted one.
KOVO_EXPORT_C BOOL DeleteAce(PACL acl, DWORD index);
KOVO_EXPORT_C BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
KOVO_EXPORT_C BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask,
                                         PSID sid);
// The Add functions append at the end, and Windows evaluates entries in order, so denying entries
// should be added before allowing ones.
KOVO_EXPORT_C BOOL AddAccessDeniedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
KOVO_EXPORT_C BOOL AddAccessDeniedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask,
                                        PSID sid);

// Explicit access entries (SetEntriesInAclW).
typedef enum _ACCESS_MODE {
  NOT_USED_ACCESS = 0,
  GRANT_ACCESS,
  // Replaces what the trustee already had, while GRANT_ACCESS adds to it.
  SET_ACCESS,
  DENY_ACCESS,
  REVOKE_ACCESS,
  SET_AUDIT_SUCCESS,
  SET_AUDIT_FAILURE
} ACCESS_MODE;

typedef enum _MULTIPLE_TRUSTEE_OPERATION {
  NO_MULTIPLE_TRUSTEE,
  TRUSTEE_IS_IMPERSONATE
} MULTIPLE_TRUSTEE_OPERATION;

typedef enum _TRUSTEE_FORM {
  TRUSTEE_IS_SID,
  TRUSTEE_IS_NAME,
  TRUSTEE_BAD_FORM,
  TRUSTEE_IS_OBJECTS_AND_SID,
  TRUSTEE_IS_OBJECTS_AND_NAME
} TRUSTEE_FORM;

typedef enum _TRUSTEE_TYPE {
  TRUSTEE_IS_UNKNOWN,
  TRUSTEE_IS_USER,
  TRUSTEE_IS_GROUP,
  TRUSTEE_IS_DOMAIN,
  TRUSTEE_IS_ALIAS,
  TRUSTEE_IS_WELL_KNOWN_GROUP,
  TRUSTEE_IS_DELETED,
  TRUSTEE_IS_INVALID,
  TRUSTEE_IS_COMPUTER
} TRUSTEE_TYPE;

typedef struct _TRUSTEE_W {
  struct _TRUSTEE_W* pMultipleTrustee;
  MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  // What this points to depends on TrusteeForm: for TRUSTEE_IS_SID it is a PSID cast to LPWSTR,
  // not text, and must not be read as a string.
  LPWSTR ptstrName;
} TRUSTEE_W, *PTRUSTEE_W;

#define NO_INHERITANCE 0x0
#define SUB_OBJECTS_ONLY_INHERIT 0x1
#define SUB_CONTAINERS_ONLY_INHERIT 0x2
// Equals OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, so the value matches the ACE flags bit for
// bit.
#define SUB_CONTAINERS_AND_OBJECTS_INHERIT 0x3

typedef struct _EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;
  TRUSTEE_W Trustee;
} EXPLICIT_ACCESS_W, *PEXPLICIT_ACCESS_W;

// The new ACL is one block; free it with LocalFree. Trustees are SIDs, or the names "CURRENT_USER"
// and the SDDL aliases/SID texts. Returns a Win32 error code.
KOVO_EXPORT_C DWORD SetEntriesInAclW(ULONG count, PEXPLICIT_ACCESS_W entries, PACL oldAcl,
                                     PACL* newAcl);

// Security descriptors, absolute (pointers) or self-relative (offsets, one block).
typedef WORD SECURITY_DESCRIPTOR_CONTROL, *PSECURITY_DESCRIPTOR_CONTROL;
#define SE_OWNER_DEFAULTED 0x0001
#define SE_GROUP_DEFAULTED 0x0002
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SACL_PRESENT 0x0010
#define SE_SACL_DEFAULTED 0x0020
#define SE_DACL_AUTO_INHERIT_REQ 0x0100
#define SE_SACL_AUTO_INHERIT_REQ 0x0200
#define SE_DACL_AUTO_INHERITED 0x0400
#define SE_SACL_AUTO_INHERITED 0x0800
#define SE_DACL_PROTECTED 0x1000
#define SE_SACL_PROTECTED 0x2000
// Tells the two layouts below apart. Test it before reading Owner, Group, Sacl or Dacl directly,
// since they are pointers in one form and offsets in the other.
#define SE_SELF_RELATIVE 0x8000

typedef struct _SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  // These four members point to blocks held elsewhere, which must live as long as the descriptor
  // is used.
  PSID Owner;
  PSID Group;
  PACL Sacl;
  PACL Dacl;
} SECURITY_DESCRIPTOR, *PISECURITY_DESCRIPTOR;

typedef struct _SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  SECURITY_DESCRIPTOR_CONTROL Control;
  // Offsets in bytes from the start of the descriptor, 0 for a part that is absent. They stay
  // valid when the whole block is copied elsewhere.
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
} SECURITY_DESCRIPTOR_RELATIVE;

typedef void* PSECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

typedef DWORD SECURITY_INFORMATION, *PSECURITY_INFORMATION;
#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION 0x00000004L
#define SACL_SECURITY_INFORMATION 0x00000008L
#define UNPROTECTED_SACL_SECURITY_INFORMATION 0x10000000L
#define UNPROTECTED_DACL_SECURITY_INFORMATION 0x20000000L
#define PROTECTED_SACL_SECURITY_INFORMATION 0x40000000L
// Goes together with DACL_SECURITY_INFORMATION and shuts out entries inherited from the parent;
// the UNPROTECTED form lets them in again.
#define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000L

KOVO_EXPORT_C BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
KOVO_EXPORT_C BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
KOVO_EXPORT_C DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);
// In the Windows model a present but NULL DACL grants everyone full access, while a present DACL
// with no entries grants nobody any. The two must not be confused.
KOVO_EXPORT_C BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present,
                                             PACL dacl, BOOL defaulted);
KOVO_EXPORT_C BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present,
                                             PACL* dacl, LPBOOL defaulted);
KOVO_EXPORT_C BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner,
                                              BOOL defaulted);
KOVO_EXPORT_C BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner,
                                              LPBOOL defaulted);
KOVO_EXPORT_C BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group,
                                              BOOL defaulted);
KOVO_EXPORT_C BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group,
                                              LPBOOL defaulted);
KOVO_EXPORT_C BOOL GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                                PSECURITY_DESCRIPTOR_CONTROL control,
                                                LPDWORD revision);
// Only bits named in bitsOfInterest change, to their state in bitsToSet. With 0x1000 and 0,
// SE_DACL_PROTECTED is cleared and the other bits stay.
KOVO_EXPORT_C BOOL SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                                SECURITY_DESCRIPTOR_CONTROL bitsOfInterest,
                                                SECURITY_DESCRIPTOR_CONTROL bitsToSet);

// Security descriptor strings: owner "O:", group "G:", DACL "D:" with the flags P, AI, AR and
// ACEs "(type;flags;rights;;;sid)" of the allow ("A") and deny ("D") kinds. The result is one
// self-relative block; free it with LocalFree.
#define SDDL_REVISION_1 1
KOVO_EXPORT_C BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(
    LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size);
KOVO_EXPORT_C BOOL ConvertStringSecurityDescriptorToSecurityDescriptorA(
    LPCSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size);
KOVO_EXPORT_C BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(
    PSECURITY_DESCRIPTOR descriptor, DWORD revision, SECURITY_INFORMATION information, LPWSTR* text,
    PULONG length);

// Named objects' security: files and folders of the machine's drives (SE_FILE_OBJECT).
typedef enum _SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT,
  SE_SERVICE,
  SE_PRINTER,
  SE_REGISTRY_KEY,
  SE_LMSHARE,
  SE_KERNEL_OBJECT,
  SE_WINDOW_OBJECT,
  SE_DS_OBJECT,
  SE_DS_OBJECT_ALL,
  SE_PROVIDER_DEFINED_OBJECT,
  SE_WMIGUID_OBJECT,
  SE_REGISTRY_WOW64_32KEY
} SE_OBJECT_TYPE;

// The pointers point into *descriptor, one block to free with LocalFree. Returns a Win32 error.
KOVO_EXPORT_C DWORD GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type,
                                          SECURITY_INFORMATION information, PSID* owner,
                                          PSID* group, PACL* dacl, PACL* sacl,
                                          PSECURITY_DESCRIPTOR* descriptor);
// The information bits choose which of the pointers are applied. The result is an error code, so 0
// means success, the reverse of the BOOL functions above.
KOVO_EXPORT_C DWORD SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type,
                                          SECURITY_INFORMATION information, PSID owner, PSID group,
                                          PACL dacl, PACL sacl);
