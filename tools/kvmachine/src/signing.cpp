/*
 * Creates, stores and loads the keys and certificates of a machine's development signing, and
 * signs installed files with them. DevelopmentSigning makes a root, a signer and a time-stamp
 * certificate on first use and reads them back from disk later. PublisherSigning builds on it,
 * replacing the signer with one issued to another name by the same root. SignInstalledFiles picks
 * between the two by the signer of an installed file and keeps the loaded options for the files
 * that follow.
 */
#include "signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>

#include "failure.h"
#include "install.h"
#include "kvsign/certificates.h"
#include "kvsign/ossl.h"
#include "plat/text.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;

// The maker's signer name that the development certificate carries; the frame accepts it by
// default (its signer-name setting).
constexpr const char* kMakerSignerName = "Kovobyn Computer Inc.";

const char* const kDevelopmentFiles[] = {"root.key",   "root.pem", "signer.key",
                                         "signer.pem", "tsa.key",  "tsa.pem"};

// Replaces the file in place: O_TRUNC drops the old content first, so a failure midway leaves a
// partial file behind. The mode given to open() counts only when the file is created; fchmod also
// corrects the mode of a file that was there before.
void WriteFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0)
    throw Failure("cannot write " + path.string());
  fchmod(fd, mode);  // whatever the umask left
  size_t done = 0;
  // write() may accept fewer bytes than asked, so the loop goes on from where the last call
  // stopped.
  while (done < bytes.size()) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) {
      ::close(fd);
      throw Failure("cannot write " + path.string());
    }
    done += static_cast<size_t>(wrote);
  }
  // close() can report a write error that came late, so its result decides success too.
  if (::close(fd) != 0)
    throw Failure("cannot write " + path.string());
}

std::string Read(const fs::path& path) {
  try {
    return kvsign::ReadWholeFile(path.string(), "the development signing file");
  } catch (const kvsign::SignError& e) {
    throw Failure(e.what());
  }
}

// Serial numbers of their own for each machine, so that no two machines' certificates share an
// issuer and serial.
uint64_t NewSerial() {
  std::random_device random;
  // Two 32-bit draws make 64 bits. The mask clears the top bit, which keeps the number positive as
  // a signed ASN.1 integer, and the final 1 rules out a serial of zero.
  return (((uint64_t{random()} << 32) | random()) & 0x7FFFFFFFFFFFFFFFull) | 1;
}

// Makes the three key pairs in memory before the folder is touched, so a failure in making a
// certificate leaves no partial set on disk. A failure while writing can leave one, which
// DevelopmentSigning then refuses on the next run.
void MakeDevelopmentSigning(const fs::path& folder, std::ostream& out) {
  kvsign::CertificateRequest request;
  request.serial = NewSerial();
  request.commonName = "Kovo Development Root";
  request.use = kvsign::CertificateUse::kAuthority;
  const kvsign::KeyAndCertificate root = kvsign::MakeCertificate(request);

  // Starts from the defaults again, so that kAuthority does not carry over to the signer's
  // certificate.
  request = {};
  request.commonName = kMakerSignerName;
  request.organization = kMakerSignerName;
  request.serial = NewSerial();
  // The request holds a pointer, so the issuer must outlive the MakeCertificate calls that use it.
  request.issuer = &root;
  const kvsign::KeyAndCertificate signer = kvsign::MakeCertificate(request);

  // Organization and issuer stay as set for the signer; name, serial and use are what differ for
  // time stamps.
  request.commonName = "Kovo Development Time Stamps";
  request.serial = NewSerial();
  request.use = kvsign::CertificateUse::kTimeStamping;
  const kvsign::KeyAndCertificate stamps = kvsign::MakeCertificate(request);

  fs::create_directories(folder);
  // Restricts the folder before the first private key is written into it.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  WriteFile(folder / "root.key", root.keyPem, 0600);
  WriteFile(folder / "root.pem", root.certificatePem, 0644);
  WriteFile(folder / "signer.key", signer.keyPem, 0600);
  WriteFile(folder / "signer.pem", signer.certificatePem, 0644);
  WriteFile(folder / "tsa.key", stamps.keyPem, 0600);
  WriteFile(folder / "tsa.pem", stamps.certificatePem, 0644);
  out << "made the development signing root in " << folder.string() << "\n";
}

}  // namespace

kvsign::SignOptions DevelopmentSigning(const std::string& root, std::ostream& out) {
  const fs::path trust = fs::path(root) / "trust";
  const fs::path folder = trust / "dev";
  size_t present = 0;
  for (const char* name : kDevelopmentFiles)
    present += fs::exists(folder / name) ? 1 : 0;
  // Two counts are acceptable: 0, which makes a new set, and 6, which reuses the stored one. With
  // 1 to 5 files, making new ones would overwrite keys that earlier signatures rest on.
  if (present != 0 && present != std::size(kDevelopmentFiles))
    throw Failure(folder.string() +
                  " holds only part of the development signing files; restore them, or remove "
                  "the folder to make a new signing root (files signed with the old one will "
                  "then need signing again)");
  try {
    if (present == 0)
      MakeDevelopmentSigning(folder, out);
    fs::create_directories(trust / "roots");
    // Written on each call, not just after making the root, so a deleted or changed copy among the
    // trusted roots is restored from the dev folder.
    WriteFile(trust / "roots" / "kovo-development-root.pem", Read(folder / "root.pem"), 0644);
  } catch (const kvsign::SignError& e) {
    throw Failure(std::string("cannot make the development signing root: ") + e.what());
  } catch (const fs::filesystem_error& e) {
    throw Failure("cannot lay out " + folder.string() + ": " + e.code().message());
  }
  kvsign::SignOptions options;
  options.keyPem = Read(folder / "signer.key");
  options.certificatePem = Read(folder / "signer.pem");
  options.timeStampKeyPem = Read(folder / "tsa.key");
  options.timeStampCertificatePem = Read(folder / "tsa.pem");
  return options;
}

kvsign::SignOptions PublisherSigning(const std::string& root, const std::string& signerName,
                                     std::ostream& out) {
  // Comes first because it ensures that the root key used below exists, and because it supplies
  // the time-stamp key and certificate that the returned options keep.
  kvsign::SignOptions options = DevelopmentSigning(root, out);
  const fs::path dev = fs::path(root) / "trust" / "dev";
  // One folder per publisher, named by the hex digits of its name: no name can leave the folder.
  std::string folderName;
  // The unsigned type matters: UTF-8 bytes above 0x7F would be negative in a signed char, and c >>
  // 4 would index outside kDigits. "Kovo" becomes 4b6f766f.
  for (unsigned char c : signerName) {
    static const char kDigits[] = "0123456789abcdef";
    folderName.push_back(kDigits[c >> 4]);
    folderName.push_back(kDigits[c & 15]);
  }
  const fs::path folder = dev / "publishers" / folderName.substr(0, 200);
  const bool hasKey = fs::exists(folder / "signer.key");
  const bool hasCertificate = fs::exists(folder / "signer.pem");
  // One file without the other cannot sign. Both present means reuse, both absent means a new
  // pair.
  if (hasKey != hasCertificate)
    throw Failure(folder.string() +
                  " holds only part of a publisher's signing files; remove the folder to make "
                  "them again");
  try {
    if (!hasKey) {
      const kvsign::KeyAndCertificate issuer{Read(dev / "root.key"), Read(dev / "root.pem")};
      kvsign::CertificateRequest request;
      request.commonName = signerName;
      request.organization = signerName;
      request.serial = NewSerial();
      request.issuer = &issuer;
      const kvsign::KeyAndCertificate publisher = kvsign::MakeCertificate(request);
      fs::create_directories(folder);
      // create_directories may have made both levels with default permissions, so both are
      // restricted before the key is written.
      fs::permissions(dev / "publishers", fs::perms::owner_all, fs::perm_options::replace);
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
      WriteFile(folder / "signer.key", publisher.keyPem, 0600);
      WriteFile(folder / "signer.pem", publisher.certificatePem, 0644);
      out << "made the development certificate of " << signerName << " in " << folder.string()
          << "\n";
    }
  } catch (const kvsign::SignError& e) {
    throw Failure("cannot make the development certificate of " + signerName + ": " + e.what());
  } catch (const fs::filesystem_error& e) {
    throw Failure("cannot lay out " + folder.string() + ": " + e.code().message());
  }
  // Read back from disk in either case, so a new pair and a stored one take the same path.
  options.keyPem = Read(folder / "signer.key");
  options.certificatePem = Read(folder / "signer.pem");
  return options;
}

bool IsSignableBinary(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  char magic[4] = {};
  // The literal is split because E is a hex digit: "\x7fELF" would be read as the longer escape
  // \x7fE. A file that cannot be opened or has fewer than four bytes gives false.
  return in.read(magic, 4) && std::string(magic, 4) ==
                                  "\x7f"
                                  "ELF";
}

void SignInstalledFiles(const std::string& root, const InstallResult& result, std::ostream& out) {
  // The maker's options under the empty name, other publishers' under theirs.
  std::map<std::string, kvsign::SignOptions> optionsBySigner;
  for (const InstalledFile& file : result.installed) {
    if (file.entry.kind != "deliverable" && file.entry.kind != "stand-in")
      continue;
    if (!IsSignableBinary(file.target)) {
      out << "not signed " << file.entry.file << " (not a program or module)\n";
      continue;
    }
    // Looks up the options by signer, so keys are loaded, or made, once per signer in a run
    // however many files share it.
    auto options = optionsBySigner.find(file.entry.signer);
    if (options == optionsBySigner.end()) {
      options =
          optionsBySigner
              .emplace(file.entry.signer, file.entry.signer.empty()
                                              ? DevelopmentSigning(root, out)
                                              : PublisherSigning(root, file.entry.signer, out))
              .first;
    }
    try {
      kvsign::SignFile(file.target, options->second);
    } catch (const kvsign::SignError& e) {
      throw Failure("cannot sign " + file.entry.file + ": " + e.what());
    }
    out << "signed " << file.entry.file
        << (file.entry.signer.empty() ? std::string() : " as " + file.entry.signer) << "\n";
  }
}

}  // namespace kvmachine
