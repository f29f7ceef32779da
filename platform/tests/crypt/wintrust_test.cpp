// The WinTrust and Crypt32 calls over appended signatures. Keys, certificates and signatures are
// made at test time with the openssl tool; the trailer is appended here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::TempMachine;

// Makes keys, certificates and signed files, places them on the scratch machine's C: drive and
// checks what the signature calls answer. SetUp prepares two certificate chains and trusts one
// root; Signed joins content, detached signature and trailer; Place stores the bytes and gives
// their Windows path; Verify runs WinVerifyTrust through its verify and close calls. Further tests
// read the signer back out of a signed file, decode DER written by hand, and load modules through
// open file handles. The decoding tests need no machine and stand outside the fixture.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The trailer is 40 bytes: a 12-byte record and the 28-byte marker line. Record byte 2 holds the
// type and bytes 8 to 11 hold the signature's size, most significant byte first, so a size of 291
// (0x123) is stored as 00 00 01 23. The tests below count back from the end of the file by this
// layout.
std::string Trailer(size_t signatureSize) {
  std::string record(12, '\0');
  record[2] = 2;  // PKCS #7
  for (int i = 0; i < 4; ++i)
    record[8 + i] = static_cast<char>((signatureSize >> (24 - 8 * i)) & 0xFF);
  return record + "~Module signature appended~\n";
}

// A root, a code-signing certificate under it, a certificate for another use, and a root that
// the machine does not trust, all in one scratch folder of the machine.
class SignatureTest : public ::testing::Test {
 protected:
  // The order matters: the scratch folder must exist before Run changes into it, the extension
  // files before the leaves that use them, and each root before the leaf that it signs.
  void SetUp() override {
    work_ = machine_.Path("scratch");
    machine_.WriteFile("scratch/.keep", "");
    machine_.WriteFile("scratch/code.ext",
                       "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                       "extendedKeyUsage=codeSigning\n"
                       "subjectAltName=email:layer@signer.example,URI:https://signer.example/\n");
    machine_.WriteFile("scratch/server.ext", "extendedKeyUsage=serverAuth\n");
    MakeRoot("root", "Layer Test Root");
    MakeRoot("stranger", "Stranger Root");
    // The serial number is fixed because a later test reads it back byte by byte.
    MakeLeaf("signer", "/O=Layer Org/CN=Layer Signer", "root", "0x0A0B0C", "code.ext");
    MakeLeaf("server", "/CN=Layer Server", "root", "0x77", "server.ext");
    // Shares its common name and extensions with "signer", so what sets it apart for the trust
    // check is the root above it.
    MakeLeaf("lost", "/CN=Layer Signer", "stranger", "0x78", "code.ext");
    // Copying root.pem here is what makes that root trusted; stranger.pem stays in the scratch
    // folder.
    machine_.WriteFile("trust/roots/root.pem", ReadHostFile(work_ + "/root.pem"));
  }

  // A failed assertion leaves just this helper, so the caller goes on to its next command with the
  // test already marked as failed. If that happens during SetUp, GoogleTest skips the test's body.
  // The tool's output is discarded, so the message names the command instead.
  void Run(const std::string& command) {
    const std::string line = "cd '" + work_ + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  void MakeRoot(const std::string& name, const std::string& commonName) {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
        ".key -out " + name + ".pem -subj '/CN=" + commonName +
        "' -days 30 -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
  }
  void MakeLeaf(const std::string& name, const std::string& subject, const std::string& issuer,
                const std::string& serial, const std::string& extensions) {
    // Two commands: the first makes a key and a request for the subject, the second lets the
    // issuer turn the request into a certificate. The extensions enter with the second command,
    // through -extfile.
    Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
        ".key -out " + name + ".csr -subj '" + subject + "'");
    Run("openssl x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
        ".key -set_serial " + serial + " -days 30 -extfile " + extensions + " -out " + name +
        ".pem");
  }

  // The content with a detached signature of `signer` appended.
  std::string Signed(const std::string& content, const std::string& signer) {
    // Every call overwrites content.bin and content.sig; the result is a string of its own, so
    // signatures made earlier stay usable.
    machine_.WriteFile("scratch/content.bin", content);
    // Without -nodetach the signature leaves the content out, so a verifier has to digest the
    // file's own bytes. -binary keeps openssl from translating line endings, which would sign
    // other bytes than those placed in the file.
    Run("openssl cms -sign -binary -nosmimecap -md sha256 -in content.bin -signer " + signer +
        ".pem -inkey " + signer + ".key -outform DER -out content.sig");
    const std::string signature = ReadHostFile(work_ + "/content.sig");
    return content + signature + Trailer(signature.size());
  }

  // Placing a second file under the same name replaces the first, which the tests use to check
  // many contents at one path.
  std::wstring Place(const std::string& name, const std::string& bytes) {
    machine_.WriteFile("drive_c/Files/" + name, bytes);
    return L"C:\\Files\\" + plat::FromUtf8(name);
  }

  // With a null `file` the path alone selects the file. Verification leaves state behind in
  // hWVTStateData, and a second call with the same structure and WTD_STATEACTION_CLOSE must
  // release it and reset the field to null. The result is kept from the first call, since the
  // closing call answers 0 even after a refusal.
  static LONG Verify(const std::wstring& path, HANDLE file = nullptr) {
    WINTRUST_FILE_INFO fileInfo{sizeof(WINTRUST_FILE_INFO), path.c_str(), file, nullptr};
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(nullptr, &action, &data);
    // Expected for refused and missing files too, so a caller has state to close whatever the
    // result was.
    EXPECT_NE(data.hWVTStateData, nullptr);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
    EXPECT_EQ(data.hWVTStateData, nullptr);
    return result;
  }

  TempMachine machine_;
  std::string work_;
};

TEST_F(SignatureTest, VerifiesAppendedSignaturesAgainstTheMachineRoots) {
  const std::string content = "the bytes of a module";
  const std::string good = Signed(content, "signer");
  std::string tampered = good;
  // Changes one byte of the content and leaves signature and trailer whole, so the refusal must
  // come from the digest.
  tampered[0] = 'T';
  std::string oversized = good;
  oversized[oversized.size() - 29] = '\x7F';  // the size's last byte: more than the file holds
  // "not DER" is 7 bytes long, so the trailer's size is right and the refusal must come from
  // parsing those bytes.
  const std::string garbage = content + "not DER" + Trailer(7);
  // The trailer is 40 bytes, so size() - 38 is record byte 2, the type, which goes from 2 to 1.
  // The replacement works on a copy, because `good` is used again below.
  const std::string wrongKind = std::string(good).replace(good.size() - 38, 1, "\x01");
  // Every SHA-256 identifier of the signature turned into one that no digest has.
  std::string unknownDigest = good;
  // Tag 06, length 9 and the nine bytes of the identifier. The search starts after the content, so
  // only the signature's bytes can change, and the loop replaces the last byte of each match.
  const std::string sha256("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
  for (size_t at = unknownDigest.find(sha256, content.size()); at != std::string::npos;
       at = unknownDigest.find(sha256, at + 1))
    unknownDigest[at + sha256.size() - 1] = '\x7F';
  // Without a match this case would be the plain good file again and would test nothing.
  ASSERT_NE(unknownDigest, good);
  // A module-sized content is read in pieces: a change in its last byte must still be seen.
  std::string longContent(600 * 1024, '\0');
  // i * 131 alone repeats every 256 bytes; i >> 12 adds one more for each 4096 bytes. Bytes 0 and
  // 4096 thus become 0 and 1 instead of both 0, so a piece that is skipped, repeated or read out
  // of order changes the digest.
  for (size_t i = 0; i < longContent.size(); ++i)
    longContent[i] = static_cast<char>(i * 131 + (i >> 12));
  const std::string longGood = Signed(longContent, "signer");
  std::string longTampered = longGood;
  longTampered[longContent.size() - 1] ^= 1;
  // The signature of the long content over a shorter content: the digest covers every byte.
  const std::string longCut = longGood.substr(longContent.size() / 2);

  // The results fall into three groups: TRUST_E_NOSIGNATURE when no usable signature is found,
  // TRUST_E_BAD_DIGEST when one is found but does not fit the content, and a CERT_E code when the
  // digest fits but the certificate is refused.
  const struct {
    const char* name;
    std::string bytes;
    LONG result;
  } cases[] = {
      {"signed", good, 0},
      {"unsigned", content, TRUST_E_NOSIGNATURE},
      {"tampered", tampered, TRUST_E_BAD_DIGEST},
      {"long content", longGood, 0},
      {"long content tampered in its last byte", longTampered, TRUST_E_BAD_DIGEST},
      {"long content's signature over its second half", longCut, TRUST_E_BAD_DIGEST},
      {"digest that nothing knows", unknownDigest, TRUST_E_BAD_DIGEST},
      {"signature larger than the file", oversized, TRUST_E_NOSIGNATURE},
      {"trailer over bytes that are no signature", garbage, TRUST_E_NOSIGNATURE},
      {"trailer of another key-id type", wrongKind, TRUST_E_NOSIGNATURE},
      {"trailer alone", Trailer(0), TRUST_E_NOSIGNATURE},
      {"signer for another use", Signed(content, "server"), CERT_E_WRONG_USAGE},
      {"issuer unknown to the machine", Signed(content, "lost"), CERT_E_CHAINING},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // All cases share one path, so an answer remembered by file name would show up as a wrong
    // result in the next case.
    EXPECT_EQ(Verify(Place("file.dll", test.bytes)), test.result);
  }
  EXPECT_EQ(Verify(L"C:\\Files\\missing.dll"), CRYPT_E_FILE_ERROR);

  const std::wstring path = Place("file.dll", good);
  // The same bytes passed while the root was in place, so this also shows that the trusted roots
  // are not remembered from earlier calls.
  std::remove(machine_.Path("trust/roots/root.pem").c_str());
  EXPECT_EQ(Verify(path), CERT_E_CHAINING);
}

TEST_F(SignatureTest, RefusesUnknownActionsAndSubjects) {
  GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  // A choice other than WTD_CHOICE_FILE. The first call has both a wrong action and a wrong
  // subject and must report the action, which fixes the order of the checks.
  data.dwUnionChoice = 2;
  EXPECT_EQ(WinVerifyTrust(nullptr, &other, &data), TRUST_E_ACTION_UNKNOWN);
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), TRUST_E_SUBJECT_FORM_UNKNOWN);
  EXPECT_EQ(WinVerifyTrust(nullptr, &action, nullptr), E_INVALIDARG);
}

// The handle decides which file is read; the path only names it.
TEST_F(SignatureTest, VerifiesTheFileThatAHandleHolds) {
  const std::wstring path = Place("held.dll", Signed("held bytes", "signer"));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  machine_.WriteFile("drive_c/Files/other.dll", "unsigned");
  // The rename gives the path to a new file while the handle keeps the signed one. Writing into
  // held.dll instead could change the very file that the handle holds.
  ASSERT_EQ(std::rename(machine_.Path("drive_c/Files/other.dll").c_str(),
                        machine_.Path("drive_c/Files/held.dll").c_str()),
            0);
  EXPECT_EQ(Verify(path, file), 0);
  EXPECT_EQ(Verify(path), TRUST_E_NOSIGNATURE);
  CloseHandle(file);
}

TEST_F(SignatureTest, ReadsTheSignerAndItsCertificateFromTheMessage) {
  const std::wstring path = Place("file.dll", Signed("content", "signer"));
  DWORD encoding = 0, contentType = 0, formatType = 0;
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  // One call hands out two objects that are closed separately: the store with the certificates and
  // the message with the signer's data. Matching them up takes the issuer and serial number, as
  // done below.
  ASSERT_TRUE(CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                               CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                               CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType,
                               &formatType, &store, &message, nullptr));
  EXPECT_EQ(contentType, static_cast<DWORD>(CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED));
  EXPECT_EQ(formatType, static_cast<DWORD>(CERT_QUERY_FORMAT_BINARY));

  DWORD count = 0, size = sizeof count;
  ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size));
  EXPECT_EQ(count, 1u);
  size = 0;
  ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size));
  // Elements of uint64_t align the block for a structure with pointers in it, and the + 1 rounds
  // up: a size of 20 gives 3 elements, or 24 bytes.
  std::vector<uint64_t> block(size / sizeof(uint64_t) + 1);
  // One byte too few must fail and write the needed size back, so that a caller can retry with a
  // larger block.
  DWORD small = size - 1;
  EXPECT_FALSE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, block.data(), &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(small, size);
  ASSERT_TRUE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, block.data(), &size));
  EXPECT_FALSE(CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 1, nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_INVALID_INDEX));

  // A view into `block`, which must therefore outlive every use of `signer`.
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(block.data());
  ASSERT_EQ(signer->SerialNumber.cbData, 3u);  // 0x0A0B0C, least significant byte first
  EXPECT_EQ(signer->SerialNumber.pbData[0], 0x0C);
  EXPECT_EQ(signer->SerialNumber.pbData[2], 0x0A);
  EXPECT_STREQ(signer->HashAlgorithm.pszObjId, "2.16.840.1.101.3.4.2.1");
  bool hasMessageDigest = false;
  for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i)
    hasMessageDigest = hasMessageDigest || std::strcmp(signer->AuthAttrs.rgAttr[i].pszObjId,
                                                       "1.2.840.113549.1.9.4") == 0;
  EXPECT_TRUE(hasMessageDigest);
  EXPECT_EQ(signer->UnauthAttrs.cAttr, 0u);

  // CERT_FIND_SUBJECT_CERT goes by issuer and serial number, so the other fields may stay zero.
  CERT_INFO wanted{};
  wanted.Issuer = signer->Issuer;
  wanted.SerialNumber = signer->SerialNumber;
  PCCERT_CONTEXT certificate =
      CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
  ASSERT_NE(certificate, nullptr);
  // The count returned includes the terminator, so it is above 0 even for an empty name such as
  // the issuer's missing URL.
  auto name = [&](DWORD type, DWORD flags) {
    wchar_t text[128] = {};
    EXPECT_GT(CertGetNameStringW(certificate, type, flags, nullptr, text, 128), 0u);
    return std::wstring(text);
  };
  EXPECT_EQ(name(CERT_NAME_SIMPLE_DISPLAY_TYPE, 0), L"Layer Signer");
  EXPECT_EQ(name(CERT_NAME_EMAIL_TYPE, 0), L"layer@signer.example");
  EXPECT_EQ(name(CERT_NAME_URL_TYPE, 0), L"https://signer.example/");
  EXPECT_EQ(name(CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG), L"Layer Test Root");
  EXPECT_EQ(name(CERT_NAME_URL_TYPE, CERT_NAME_ISSUER_FLAG), L"");
  // "Layer Signer" has 12 characters, and the terminator makes 13. With room for 6, the call below
  // keeps 5 characters, ends the text and returns 6.
  EXPECT_EQ(CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0),
            13u);
  wchar_t cut[6];
  EXPECT_EQ(CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, cut, 6), 6u);
  EXPECT_STREQ(cut, L"Layer");
  EXPECT_EQ(
      CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, certificate),
      nullptr);  // releases `certificate`; there is no second one
  EXPECT_FALSE(CertFreeCertificateContext(certificate));

  EXPECT_TRUE(CertCloseStore(store, 0));
  EXPECT_TRUE(CryptMsgClose(message));
  EXPECT_FALSE(CryptMsgClose(message));
  EXPECT_FALSE(CryptMsgGetParam(message, CMSG_SIGNER_COUNT_PARAM, 0, &count, &size));

  // The closed handles' variables are reused here, and the null type outputs show that a caller
  // may leave those out.
  machine_.WriteFile("drive_c/Files/plain.dll", "no signature");
  EXPECT_FALSE(CryptQueryObject(
      CERT_QUERY_OBJECT_FILE, L"C:\\Files\\plain.dll", CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
      CERT_QUERY_FORMAT_FLAG_BINARY, 0, nullptr, nullptr, nullptr, &store, &message, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NO_MATCH));
}

// Calls the decoder once for the size and, if that worked, again to fill the block. A block comes
// back after a failure as well, so callers must look at *ok before they cast it.
template <typename T>
std::vector<uint64_t> Decoded(LPCSTR type, const std::vector<uint8_t>& der, BOOL* ok) {
  DWORD size = 0;
  *ok = CryptDecodeObject(X509_ASN_ENCODING, type, der.data(), static_cast<DWORD>(der.size()), 0,
                          nullptr, &size);
  std::vector<uint64_t> block(size / sizeof(uint64_t) + 1);
  if (*ok)
    *ok = CryptDecodeObject(X509_ASN_ENCODING, type, der.data(), static_cast<DWORD>(der.size()), 0,
                            block.data(), &size);
  return block;
}

TEST(CryptDecodeObjectTest, DecodesOpusInfoWithEachKindOfLink) {
  // { [0] { [1] IA5 "Tool" }, [1] { [1] { OCTET STRING(16), OCTET STRING 'xy' } },
  //   [2] { [2] { [0] BMP "f" } } }
  std::vector<uint8_t> der = {0x30, 0x00, 0xA0, 0x06, 0x81, 0x04, 'T',  'o',
                              'o',  'l',  0xA1, 0x18, 0xA1, 0x16, 0x04, 0x10};
  // Counting bytes make a swapped or shifted class id visible: ClassId[15] must be 15.
  for (int i = 0; i < 16; ++i)
    der.push_back(static_cast<uint8_t>(i));
  const uint8_t tail[] = {0x04, 0x02, 'x', 'y', 0xA2, 0x06, 0xA2, 0x04, 0x80, 0x02, 0x00, 'f'};
  der.insert(der.end(), std::begin(tail), std::end(tail));
  // Fills in the outer length once everything is appended: 16 + 16 + 12 = 44 bytes, less tag and
  // length, gives 42. The one-byte form holds up to 127.
  der[1] = static_cast<uint8_t>(der.size() - 2);
  BOOL ok = FALSE;
  std::vector<uint64_t> block = Decoded<SPC_SP_OPUS_INFO>(SPC_SP_OPUS_INFO_OBJID, der, &ok);
  ASSERT_TRUE(ok);
  const auto* opus = reinterpret_cast<const SPC_SP_OPUS_INFO*>(block.data());
  EXPECT_STREQ(opus->pwszProgramName, L"Tool");
  ASSERT_NE(opus->pMoreInfo, nullptr);
  EXPECT_EQ(opus->pMoreInfo->dwLinkChoice, static_cast<DWORD>(SPC_MONIKER_LINK_CHOICE));
  EXPECT_EQ(opus->pMoreInfo->Moniker.ClassId[15], 15);
  EXPECT_EQ(opus->pMoreInfo->Moniker.SerializedData.cbData, 2u);
  ASSERT_NE(opus->pPublisherInfo, nullptr);
  EXPECT_EQ(opus->pPublisherInfo->dwLinkChoice, static_cast<DWORD>(SPC_FILE_LINK_CHOICE));
  EXPECT_STREQ(opus->pPublisherInfo->pwszFile, L"f");

  for (size_t cut : {size_t{1}, size_t{5}, der.size() - 1}) {  // each a length past the end
    std::vector<uint8_t> shorter(der.begin(), der.begin() + static_cast<long>(cut));
    Decoded<SPC_SP_OPUS_INFO>(SPC_SP_OPUS_INFO_OBJID, shorter, &ok);
    EXPECT_FALSE(ok) << cut;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  }
}

TEST(CryptDecodeObjectTest, DecodesSigningTimesAndRefusesOtherInput) {
  // The literal is split after \x0D because a hex escape takes every hex digit that follows, so
  // the 26 of the year would become part of it. 0D is 13, the length of the text; the other form
  // has 15 because its year has four digits.
  const std::string utc =
      "\x17\x0D"
      "260304050607Z";
  const std::string generalized =
      "\x18\x0F"
      "20260304050607Z";
  for (const std::string& text : {utc, generalized}) {
    FILETIME time{};
    DWORD size = sizeof time;
    ASSERT_TRUE(CryptDecodeObject(X509_ASN_ENCODING, szOID_RSA_signingTime,
                                  reinterpret_cast<const BYTE*>(text.data()),
                                  static_cast<DWORD>(text.size()), 0, &time, &size));
    SYSTEMTIME parts{};
    ASSERT_TRUE(FileTimeToSystemTime(&time, &parts));
    EXPECT_EQ(parts.wYear, 2026);
    EXPECT_EQ(parts.wHour, 5);
    EXPECT_EQ(parts.wSecond, 7);
  }
  FILETIME time{};
  DWORD size = sizeof time;
  const BYTE notTime[] = {0x04, 0x01, 0x00};
  EXPECT_FALSE(
      CryptDecodeObject(X509_ASN_ENCODING, szOID_RSA_signingTime, notTime, 3, 0, &time, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  EXPECT_FALSE(CryptDecodeObject(X509_ASN_ENCODING, "1.2.3.4", notTime, 3, 0, &time, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Well-formed DER, a sequence holding the integer 1, but no signer info: the call that asks for
  // the size must already refuse it.
  const BYTE notSigner[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_FALSE(
      CryptDecodeObject(X509_ASN_ENCODING, PKCS7_SIGNER_INFO, notSigner, 5, 0, nullptr, &size));
}

TEST_F(SignatureTest, LoadsTheModuleThatTheHandleHolds) {
  const std::string folder = plat::testing::TestProgramFolder();
  Place("Held.dll", ReadHostFile(folder + "/HeldChecked.dll"));
  Place("Swapped.dll", ReadHostFile(folder + "/HeldSwapped.dll"));
  auto open = [](const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = open(L"C:\\Files\\Held.dll");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HMODULE module = plat::LoadLibraryFromOpenFile(file);
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(ProcAs<const char* (*)()>(GetProcAddress(module, "HeldModuleAnswer"))(), "Checked");
  EXPECT_EQ(ProcAs<int (*)()>(GetProcAddress(module, "HeldModuleAttaches"))(), 1);
  // This second load adds to the module's count, so two FreeLibrary calls are needed below before
  // the name is unknown again.
  EXPECT_EQ(plat::LoadLibraryFromOpenFile(file), module);  // mapped once, attached once
  EXPECT_EQ(ProcAs<int (*)()>(GetProcAddress(module, "HeldModuleAttaches"))(), 1);
  EXPECT_EQ(GetModuleHandleW(L"C:\\Files\\Held.dll"), module);
  CloseHandle(file);

  // Counted like a module loaded by name: the second free unmaps it, and a new load maps a fresh
  // copy whose DllMain is told of the attach again.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(L"C:\\Files\\Held.dll"), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(L"C:\\Files\\Held.dll"), nullptr);
  for (int round = 0; round < 2; ++round) {
    file = open(L"C:\\Files\\Held.dll");
    module = plat::LoadLibraryFromOpenFile(file);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(ProcAs<int (*)()>(GetProcAddress(module, "HeldModuleAttaches"))(), 1);
    CloseHandle(file);
    EXPECT_TRUE(FreeLibrary(module));
  }
  // The loader knows a module by the descriptor name it was opened by; a later file that gets
  // the same descriptor number is still its own module.
  file = open(L"C:\\Files\\Held.dll");
  HMODULE held = plat::LoadLibraryFromOpenFile(file);
  // Closing before the next open frees the descriptor number, and the system hands out the lowest
  // free one. `held` stays loaded meanwhile, since a clash needs both modules at once.
  CloseHandle(file);
  file = open(L"C:\\Files\\Swapped.dll");
  HMODULE swapped = plat::LoadLibraryFromOpenFile(file);
  CloseHandle(file);
  ASSERT_NE(swapped, nullptr);
  EXPECT_NE(swapped, held);
  EXPECT_STREQ(ProcAs<const char* (*)()>(GetProcAddress(swapped, "HeldModuleAnswer"))(), "Swapped");
  FreeLibrary(swapped);
  FreeLibrary(held);

  // Another file takes the name of the one held open: neither loads.
  machine_.WriteFile("drive_c/Files/Target.dll", ReadHostFile(folder + "/HeldChecked.dll"));
  file = open(L"C:\\Files\\Target.dll");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Moves Swapped.dll away, so it has to come after the load of that file above. The handle still
  // holds the old Target.dll, while the path now leads to the other module.
  ASSERT_EQ(std::rename(machine_.Path("drive_c/Files/Swapped.dll").c_str(),
                        machine_.Path("drive_c/Files/Target.dll").c_str()),
            0);
  EXPECT_EQ(plat::LoadLibraryFromOpenFile(file), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleW(L"C:\\Files\\Target.dll"), nullptr);
  CloseHandle(file);
  EXPECT_EQ(plat::LoadLibraryFromOpenFile(INVALID_HANDLE_VALUE), nullptr);
}

}  // namespace
