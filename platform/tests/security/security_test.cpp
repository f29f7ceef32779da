/*
 * Exercises the Win32 security calls on two levels. The plain tests work in memory: they turn text
 * into SIDs, descriptors and ACLs, read the entries back and check which malformed input is
 * refused with which error. The SecurityTest cases act through Windows paths or object names on a
 * temporary machine, then look at the host files behind them to see which permission bits and
 * owner resulted. The small helpers at the top turn modes and SIDs into comparable values and tie
 * a descriptor's lifetime to a scope.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_machine.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask keeps
// the set-id and sticky bits as well as the nine permission bits, so a stray special bit also
// fails a comparison. If lstat fails, the test is marked failed and the zeroed struct yields 0.
mode_t ModeOf(const std::string& path) {
  struct stat facts {};
  EXPECT_EQ(0, lstat(path.c_str(), &facts)) << path;
  return facts.st_mode & 07777;
}

// Copies the text into a wstring so the buffer from the conversion can be freed here and callers
// own nothing. A SID that cannot be converted gives a marker that equals no real SID text, so the
// comparison fails with a readable message.
std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text))
    return L"<invalid>";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// A security descriptor from its text, freed at the end of the scope.
class Sddl {
 public:
  // A text that does not convert only records a failure and the test goes on, with the text and
  // error code in the message.
  explicit Sddl(const wchar_t* text) {
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1,
                                                                     &descriptor_, nullptr))
        << plat::ToUtf8(text) << " " << GetLastError();
    attributes_ = {sizeof(attributes_), descriptor_, FALSE};
  }
  ~Sddl() { LocalFree(descriptor_); }
  // Points into this object, and the attributes in turn point to the descriptor it frees, so the
  // Sddl must outlive each call that is given the pointer.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// The machine's own account: LocalSystem when the tests run as root, else the machine root's
// owner, Administrators.
std::wstring OwnAccount() {
  return geteuid() == 0 ? L"S-1-5-18" : L"S-1-5-32-544";
}

// Windows() and Host() name the same item from both sides: "item1" is C:\item1 for the Win32 calls
// and drive_c/item1 below the machine's folder for lstat, chmod and chown. The relative name is
// not translated between separators, so one passed to both should be a single component.
class SecurityTest : public ::testing::Test {
 protected:
  std::wstring Windows(const std::string& relative) const {
    return L"C:\\" + plat::FromUtf8(relative);
  }
  std::string Host(const std::string& relative) const {
    return machine_.Path("drive_c/" + relative);
  }
  // GoogleTest builds a new fixture object for each test, so files made by one test are not seen
  // by the next.
  plat::testing::TempMachine machine_;
};

TEST(Sids, TextFormsAndWellKnownSidsAgree) {
  struct Case {
    const wchar_t* text;
    WELL_KNOWN_SID_TYPE type;
    const wchar_t* canonical;
  };
  // Each row gives an accepted spelling, the well-known type it must equal and the numeric text it
  // must print as. Aliases such as BA and a lower-case "s-" must both come back in canonical form.
  const Case cases[] = {
      {L"S-1-5-32-544", WinBuiltinAdministratorsSid, L"S-1-5-32-544"},
      {L"BA", WinBuiltinAdministratorsSid, L"S-1-5-32-544"},
      {L"SY", WinLocalSystemSid, L"S-1-5-18"},
      {L"WD", WinWorldSid, L"S-1-1-0"},
      {L"s-1-1-0", WinWorldSid, L"S-1-1-0"},
      {L"BU", WinBuiltinUsersSid, L"S-1-5-32-545"},
  };
  for (const Case& c : cases) {
    PSID parsed = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(c.text, &parsed)) << plat::ToUtf8(c.text);
    BYTE known[SECURITY_MAX_SID_SIZE];
    // Goes in as the buffer's capacity and comes back as the SID's real length, which is compared
    // with GetLengthSid below.
    DWORD size = sizeof(known);
    ASSERT_TRUE(CreateWellKnownSid(c.type, nullptr, known, &size));
    EXPECT_TRUE(EqualSid(parsed, known)) << plat::ToUtf8(c.text);
    EXPECT_TRUE(IsWellKnownSid(parsed, c.type));
    EXPECT_EQ(c.canonical, SidText(parsed));
    EXPECT_EQ(size, GetLengthSid(parsed));
    LocalFree(parsed);
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  // The count of 2 means only the first two sub-authorities are used; the six zeros are fillers. A
  // SID made this way is released with FreeSid, not LocalFree.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &admins));
  EXPECT_EQ(L"S-1-5-32-544", SidText(admins));
  FreeSid(admins);

  // Among the refused forms are a missing authority, a revision other than 1, a non-numeric
  // authority, 4294967296, which is one more than 32 bits can hold, and sixteen sub-authorities
  // where a SID has room for fifteen.
  for (const wchar_t* bad : {L"", L"S-1", L"S-2-5-18", L"S-1-x-18", L"S-1-5-4294967296", L"XX",
                             L"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
    PSID sid = nullptr;
    EXPECT_FALSE(ConvertStringSidToSidW(bad, &sid)) << plat::ToUtf8(bad);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SID), GetLastError());
  }
  BYTE small[4];
  DWORD size = sizeof(small);
  EXPECT_FALSE(CreateWellKnownSid(WinLocalSystemSid, nullptr, small, &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // The failed call still reports the size needed: 8 fixed bytes plus one 4-byte sub-authority for
  // S-1-5-18 make 12.
  EXPECT_EQ(12u, size);
}

TEST(Descriptors, TextsReadAsTheirEntriesAndBadTextsAreRefusedWhole) {
  // Owner BA, group SY, then a protected DACL of four entries. The entries differ in type, flags,
  // rights and SID form, and are deliberately not sorted with the denial first, so the checks
  // below also prove that the text's order is kept.
  Sddl sddl(L"O:BAG:SYD:P(A;OICI;GA;;;SY)(A;;GA;;;BA)(D;;0x1;;;S-1-5-21-0-0-0-77)(A;;GR;;;WD)");
  PSID owner = nullptr;
  BOOL defaulted = TRUE;
  // The owner, and the DACL fetched below, point into the descriptor's own memory, so they are not
  // freed separately and are valid only while sddl lives.
  ASSERT_TRUE(GetSecurityDescriptorOwner(sddl.descriptor(), &owner, &defaulted));
  EXPECT_EQ(L"S-1-5-32-544", SidText(owner));
  BOOL present = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sddl.descriptor(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(nullptr, dacl);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sddl.descriptor(), &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  EXPECT_TRUE(control & SE_SELF_RELATIVE);
  ASSERT_EQ(4, dacl->AceCount);

  struct Expected {
    BYTE type;
    BYTE flags;
    DWORD mask;
    const wchar_t* sid;
  };
  const Expected entries[] = {
      {ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL,
       L"S-1-5-18"},
      {ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_ALL, L"S-1-5-32-544"},
      {ACCESS_DENIED_ACE_TYPE, 0, 1, L"S-1-5-21-0-0-0-77"},
      {ACCESS_ALLOWED_ACE_TYPE, 0, GENERIC_READ, L"S-1-1-0"},
  };
  // The fixed bound relies on the fatal AceCount check above. Allowed and denied entries share one
  // layout, so the same struct reads both, and SidStart is the first word of a SID stored inside
  // the entry.
  for (DWORD i = 0; i < 4; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
    EXPECT_EQ(entries[i].type, ace->Header.AceType) << i;
    EXPECT_EQ(entries[i].flags, ace->Header.AceFlags) << i;
    EXPECT_EQ(entries[i].mask, ace->Mask) << i;
    EXPECT_EQ(entries[i].sid, SidText(&ace->SidStart)) << i;
  }
  LPVOID ace = nullptr;
  // Valid indexes are 0 to 3, so 4 is the first one out of range.
  EXPECT_FALSE(GetAce(dacl, 4, &ace));

  LPWSTR text = nullptr;
  // Only owner and DACL are requested, so the group SY must be absent from the text. Aliases come
  // back as numeric SIDs and generic rights as hex, for example GA as 0x10000000.
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      sddl.descriptor(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &text, nullptr));
  EXPECT_STREQ(
      L"O:S-1-5-32-544D:P(A;OICI;0x10000000;;;S-1-5-18)(A;;0x10000000;;;S-1-5-32-544)"
      L"(D;;0x1;;;S-1-5-21-0-0-0-77)(A;;0x80000000;;;S-1-1-0)",
      text);
  LocalFree(text);

  // Each text breaks one rule: an unclosed entry, an unknown type, right, alias or DACL flag, a
  // second owner, five fields where six are needed, no section at all, or entries after a null
  // DACL. Several begin validly, so a good prefix must not be enough.
  for (const wchar_t* bad :
       {L"D:(A;;GA;;;SY", L"D:(X;;GA;;;SY)", L"D:(A;;ZZ;;;SY)", L"D:(A;;GA;;;QQ)", L"O:BAO:SY",
        L"D:(A;;GA;;)", L"D:Q(A;;GA;;;SY)", L"junk", L"D:NO_ACCESS_CONTROL(A;;GA;;;SY)"}) {
    PSECURITY_DESCRIPTOR descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(1);
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(bad, SDDL_REVISION_1,
                                                                      &descriptor, nullptr))
        << plat::ToUtf8(bad);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
}

TEST(Acls, EntriesAreAddedWithinTheBlockAndDeletedInPlace) {
  // An ACL is read as a struct laid over these bytes, hence the alignment. The size is chosen to
  // hold two entries and leave a remainder too small for a third.
  alignas(4) BYTE block[64];
  auto* acl = reinterpret_cast<PACL>(block);
  ASSERT_TRUE(InitializeAcl(acl, sizeof(block), ACL_REVISION));
  PSID everyone = nullptr;
  PSID system = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"WD", &everyone));
  ASSERT_TRUE(ConvertStringSidToSidW(L"SY", &system));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ, everyone));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system));
  // 8 header + 20 + 20 bytes: one more entry of 20 bytes does not fit in 64.
  EXPECT_FALSE(AddAccessDeniedAce(acl, ACL_REVISION, GENERIC_ALL, everyone));
  // An entry takes 4 bytes of header, 4 of mask and 12 of SID. A third would need 48 + 20 = 68
  // bytes, and the counts below show that the refused call left the list at two entries, 48 bytes
  // used and 16 free.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED), GetLastError());
  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(GetAclInformation(acl, &size, sizeof(size), AclSizeInformation));
  EXPECT_EQ(2u, size.AceCount);
  EXPECT_EQ(48u, size.AclBytesInUse);
  EXPECT_EQ(16u, size.AclBytesFree);

  ASSERT_TRUE(DeleteAce(acl, 0));
  EXPECT_EQ(1, acl->AceCount);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, reinterpret_cast<LPVOID*>(&ace)));
  // Deleting entry 0 moves the later one down, so SY is now at index 0 and index 1 is past the
  // end.
  EXPECT_TRUE(EqualSid(&ace->SidStart, system));
  EXPECT_FALSE(DeleteAce(acl, 1));

  // A damaged list is refused rather than walked.
  acl->AceCount = 9;
  EXPECT_FALSE(IsValidAcl(acl));
  // Entry 0 itself is still intact, but a count of nine where one entry remains makes the list
  // invalid as a whole, so even this index is refused.
  EXPECT_FALSE(GetAce(acl, 0, reinterpret_cast<LPVOID*>(&ace)));

  EXPLICIT_ACCESS_W entries[2] = {};
  entries[0].grfAccessPermissions = SYNCHRONIZE | 0x1;
  entries[0].grfAccessMode = SET_ACCESS;
  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  // With TRUSTEE_IS_SID this field carries a SID pointer instead of a string, so the cast only
  // satisfies the field's type. The second entry uses TRUSTEE_IS_NAME and passes real text, here a
  // SID in text form.
  entries[0].Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  entries[1].grfAccessPermissions = GENERIC_ALL;
  entries[1].grfAccessMode = DENY_ACCESS;
  entries[1].Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  entries[1].Trustee.ptstrName = const_cast<LPWSTR>(L"S-1-5-21-0-0-0-5");
  PACL made = nullptr;
  // With no old ACL to merge, the result holds just these two entries in a newly allocated list
  // that the caller frees. The denial is passed second so that finding it at index 0 proves the
  // reordering.
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), SetEntriesInAclW(2, entries, nullptr, &made));
  ASSERT_EQ(2, made->AceCount);
  ASSERT_TRUE(GetAce(made, 0, reinterpret_cast<LPVOID*>(&ace)));
  EXPECT_EQ(ACCESS_DENIED_ACE_TYPE, ace->Header.AceType);  // denials come first
  LocalFree(made);
  LocalFree(everyone);
  LocalFree(system);
}

TEST_F(SecurityTest, CreatedFoldersAndFilesTakeTheModeOfTheirDescriptor) {
  struct Case {
    const wchar_t* sddl;
    mode_t folder;
    mode_t file;
  };
  // A folder gets search bits along with read where a file gets none, hence 0755 beside 0644. In
  // the denial row everyone is granted all and refused write, so 0777 loses its write bits and
  // becomes 0555, and 0666 becomes 0444. These modes are expected exactly, without the umask
  // taking bits away, unlike the defaults checked at the end.
  const Case cases[] = {
      {L"D:P(A;OICI;FA;;;OW)", 0700, 0600},               // owner only
      {L"D:(A;;GA;;;SY)(A;;GA;;;BA)", 0700, 0600},        // the machine's own account
      {L"D:(A;;FA;;;OW)(A;;GR;;;WD)", 0755, 0644},        // everyone reads
      {L"D:(A;;GR;;;OW)", 0500, 0400},                    // read-only
      {L"D:NO_ACCESS_CONTROL", 0777, 0666},               // null DACL
      {L"D:(A;;GA;;;WD)(D;;GW;;;WD)", 0555, 0444},        // a denial wins
      {L"D:(A;OICIIO;GA;;;WD)(A;;FA;;;OW)", 0700, 0600},  // inherited only: not here
  };
  int n = 0;
  for (const Case& c : cases) {
    Sddl sddl(c.sddl);
    // Both CreateDirectoryW and CREATE_NEW fail on an existing name, so each case needs its own:
    // item1 and item1.txt, then item2 and so on.
    const std::string name = "item" + std::to_string(++n);
    ASSERT_TRUE(CreateDirectoryW(Windows(name).c_str(), sddl.attributes())) << GetLastError();
    EXPECT_EQ(c.folder, ModeOf(Host(name))) << plat::ToUtf8(c.sddl);
    // In the read-only row the finished file has mode 0400, yet the handle that creates it must
    // still open for writing.
    HANDLE file = CreateFileW(Windows(name + ".txt").c_str(), GENERIC_WRITE, 0, sddl.attributes(),
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
    CloseHandle(file);
    EXPECT_EQ(c.file, ModeOf(Host(name + ".txt"))) << plat::ToUtf8(c.sddl);
  }
  // A file that exists keeps its mode: attributes describe new objects only.
  Sddl open(L"D:NO_ACCESS_CONTROL");
  // The first case left item1.txt at 0600. Applying this null DACL would turn it into 0666, so an
  // unchanged mode shows that the attributes were ignored.
  HANDLE file = CreateFileW(Windows("item1.txt").c_str(), GENERIC_WRITE, 0, open.attributes(),
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  EXPECT_EQ(0600u, ModeOf(Host("item1.txt")));
  // Without attributes, or with a descriptor that has no DACL, the defaults stay.
  SECURITY_DESCRIPTOR empty;
  ASSERT_TRUE(InitializeSecurityDescriptor(&empty, SECURITY_DESCRIPTOR_REVISION));
  // An initialized descriptor has no DACL present, which differs from a DACL that is present but
  // null: the first leaves the default mode, the second opens the object to everyone.
  SECURITY_ATTRIBUTES noDacl{sizeof(noDacl), &empty, FALSE};
  ASSERT_TRUE(CreateDirectoryW(Windows("plain").c_str(), &noDacl));
  EXPECT_EQ(
      ModeOf(Host("plain")), 0755u & ~[] {
        // umask can only be read by setting it, so it is cleared and restored at once. With a
        // umask of 022 the expected mode is 0755, with 077 it is 0700.
        mode_t mask = umask(0);
        umask(mask);
        return mask;
      }());
}

TEST_F(SecurityTest, AnAbsoluteDescriptorWithANullDaclOpensANamedMutexToEveryAccount) {
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // TRUE with a null pointer means a DACL that is present and null, which grants everyone full
  // access. FALSE here would mean no DACL and so the default mode.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  SECURITY_ATTRIBUTES everyone{sizeof(everyone), &descriptor, FALSE};
  // 0x00100001 is SYNCHRONIZE | 0x1, far less than full access, but giving it to everyone must
  // still yield 0666, because a mode has no bit for waiting alone.
  Sddl waitAndRelease(L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;WD)");
  Sddl ownOnly(L"D:(A;;GA;;;OW)");

  struct Case {
    SECURITY_ATTRIBUTES* attributes;
    mode_t mode;
  };
  const Case cases[] = {{&everyone, 0666},
                        {waitAndRelease.attributes(), 0666},
                        {ownOnly.attributes(), 0600},
                        {nullptr, 0600}};
  for (const Case& c : cases) {
    // Every round uses the same two names, so an object left from the round before would be opened
    // with its old mode instead of created with the new one. Apart from the lock file the folder
    // must therefore be empty.
    for (const auto& entry : fs::directory_iterator(machine_.Path("run")))
      ASSERT_EQ(".lock", entry.path().filename()) << "leftover object";
    HANDLE mutex = CreateMutexW(c.attributes, FALSE, L"Global\\KOVO_TEST_MUTEX");
    ASSERT_NE(nullptr, mutex) << GetLastError();
    HANDLE event = CreateEventW(c.attributes, TRUE, FALSE, L"Global\\KOVO_TEST_EVENT");
    ASSERT_NE(nullptr, event) << GetLastError();
    int objects = 0;
    // Each named object shows up as one file in this folder, so the mutex and the event must give
    // exactly two, both with the expected mode.
    for (const auto& entry : fs::directory_iterator(machine_.Path("run"))) {
      if (entry.path().filename() == ".lock")
        continue;
      ++objects;
      EXPECT_EQ(c.mode, ModeOf(entry.path().string()));
    }
    EXPECT_EQ(2, objects);
    // Closing the last handles must remove both files, which the check at the start of the next
    // round depends on.
    CloseHandle(mutex);
    CloseHandle(event);
  }
  // A descriptor that does not read makes no object.
  BYTE junk[sizeof(SECURITY_DESCRIPTOR)] = {9};
  // The first byte of a descriptor is its revision, and 9 is not the supported value 1.
  SECURITY_ATTRIBUTES bad{sizeof(bad), junk, FALSE};
  EXPECT_EQ(nullptr, CreateMutexW(&bad, FALSE, L"Global\\KOVO_BAD"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR), GetLastError());
}

TEST_F(SecurityTest, NamedSecurityShowsOwnersAndRewritesTheDacl) {
  ASSERT_TRUE(CreateDirectoryW(Windows("Upload").c_str(), nullptr));
  // Opens the folder to everyone so that the DACL read below has an Everyone entry to remove.
  // Unlike a mode given at creation, chmod is not cut by the umask.
  ASSERT_EQ(0, chmod(Host("Upload").c_str(), 0777));

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // These calls return the error code directly, so GetLastError is not consulted. The owner points
  // into the returned descriptor, which is why it is compared before the descriptor is freed.
  ASSERT_EQ(
      static_cast<DWORD>(ERROR_SUCCESS),
      GetNamedSecurityInfoW(Windows("Upload").c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                            &owner, nullptr, nullptr, nullptr, &descriptor));
  EXPECT_EQ(OwnAccount(), SidText(owner));
  LocalFree(descriptor);

  // Read the DACL, drop Everyone's entries and write it back protected.
  PACL dacl = nullptr;
  ASSERT_EQ(
      static_cast<DWORD>(ERROR_SUCCESS),
      GetNamedSecurityInfoW(Windows("Upload").c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor));
  PSID everyone = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-1-0", &everyone));
  int removed = 0;
  // Runs from the last entry to the first because a deletion moves later entries down, and a
  // forward loop would skip the one after it. The test before the decrement keeps the unsigned
  // index from wrapping: three entries give 2, 1, 0 and an empty list gives no pass.
  for (DWORD i = dacl->AceCount; i-- > 0;) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
    if (EqualSid(&ace->SidStart, everyone)) {
      ASSERT_TRUE(DeleteAce(dacl, i));
      ++removed;
    }
  }
  EXPECT_EQ(1, removed);
  // The setter takes a non-const string, so it needs a writable copy of the path.
  std::wstring name = Windows("Upload");
  // Writing back the list without its single Everyone entry must clear the group bits as well as
  // the others, taking 0777 to 0700.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr));
  // The owner's and the machine account's entries both stand for the owner.
  EXPECT_EQ(0700u, ModeOf(Host("Upload")));
  LocalFree(everyone);
  // The edited DACL lies inside this block, so it can be freed only after the list has been
  // written back.
  LocalFree(descriptor);

  // The parent folder is missing too, so the error names the path and not the file.
  std::wstring missing = Windows("nothing\\here");
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND),
            GetNamedSecurityInfoW(missing.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  &owner, nullptr, nullptr, nullptr, &descriptor));
  // An ACL starts with its revision, and 7 is not a valid one; the size field is zero as well. The
  // target folder exists, so the error can only be about the list.
  alignas(4) BYTE broken[8] = {7};
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ACL),
            SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, reinterpret_cast<PACL>(broken), nullptr));
}

TEST_F(SecurityTest, AnotherAccountsFolderShowsThatAccountAsItsOwner) {
  if (geteuid() != 0)
    GTEST_SKIP() << "giving a folder to another account needs root";
  ASSERT_TRUE(CreateDirectoryW(Windows("Foreign").c_str(), nullptr));
  // An account number without a well-known SID becomes the last part of a made-up one. User and
  // group share 12345 here, so the differing part before it, 0 for users and 1 for groups, must
  // keep the two SIDs apart.
  ASSERT_EQ(0, chown(Host("Foreign").c_str(), 12345, 12345));
  PSID owner = nullptr;
  PSID group = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            GetNamedSecurityInfoW(Windows("Foreign").c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &owner,
                                  &group, nullptr, nullptr, &descriptor));
  EXPECT_EQ(L"S-1-5-21-0-0-0-12345", SidText(owner));
  EXPECT_EQ(L"S-1-5-21-0-0-1-12345", SidText(group));
  PSID system = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"SY", &system));
  std::wstring name = Windows("Foreign");
  // Only the owner is named in the flags, so the null group and DACL are not applied. LocalSystem
  // stands for root, so the host must show user 0 afterwards.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system,
                                  nullptr, nullptr, nullptr));
  struct stat facts {};
  ASSERT_EQ(0, stat(Host("Foreign").c_str(), &facts));
  EXPECT_EQ(0u, facts.st_uid);
  LocalFree(system);
  LocalFree(descriptor);
}

}  // namespace
