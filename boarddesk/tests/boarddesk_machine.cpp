#include "boarddesk_machine.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "installed_machine.h"
#include "kvsign/certificates.h"
#include "kvsign/signing.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace boarddesk_testing {
namespace {

namespace fs = std::filesystem;

// What BoardDesk loads from its folder, besides itself.
const std::vector<std::string> kInstalled = {"BoardDesk.dll",
                                             "PanelHwInfo.dll",
                                             "zzHMLib_x64.dll",
                                             "cpuidsdk64.dll",
                                             "SetupKovoServices.exe",
                                             "kvbexComSvc.exe",
                                             "KovoFanControlService.exe",
                                             "sc.exe",
                                             "cmd.exe",
                                             "kovo_framework.exe",
                                             "BrisvelSocketServer.exe",
                                             "control.exe"};

}  // namespace

// Decodes the hex table into bytes, walks its structures to the first matching entry, patches one
// byte in place and encodes it all again. No length changes, so every other offset in the table
// stays valid.
void SetBoardFact(nlohmann::json& description, const std::string& name, uint8_t value) {
  std::string table;
  // Only hex digits are kept, so the description may space or break the table freely.
  for (char c : description["smbios"]["table"].get<std::string>())
    if (std::isxdigit(static_cast<unsigned char>(c)))
      table += c;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < table.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(table.substr(i, 2), nullptr, 16)));
  bool set = false;
  for (size_t at = 0; at + 4 <= bytes.size() && !set;) {
    const uint8_t type = bytes[at];
    // The second byte of a structure is the length of its formatted part, header included; its
    // strings start right after that.
    const size_t formatted = bytes[at + 1];
    size_t end = at + formatted;  // the strings follow, ended by two NULs
    std::vector<std::string> strings;
    std::string current;
    // Stops at the first of the two closing NULs. With "A", NUL, "B", NUL, NUL, the first NUL
    // stores "A" and the loop ends at the second with "B" still in `current`, hence the push after
    // the loop. A structure without strings stops at once.
    for (; end + 1 < bytes.size() && !(bytes[end] == 0 && bytes[end + 1] == 0); ++end) {
      if (bytes[end] == 0) {
        strings.push_back(current);
        current.clear();
      } else {
        current += static_cast<char>(bytes[end]);
      }
    }
    if (!current.empty())
      strings.push_back(current);
    if (type == 40) {
      // Entries: length, handle (2), offset, string number, value.
      for (size_t entry = at + 5; entry + 5 < at + formatted && !set; entry += bytes[entry]) {
        const size_t number = bytes[entry + 4];
        // An entry with a one-byte value takes six bytes, so a shorter length cannot hold one.
        // Stopping here also keeps a length of 0 from repeating the same entry forever. String
        // numbers count from 1, and 0 means no string.
        if (bytes[entry] < 6 || number == 0 || number > strings.size())
          break;
        if (strings[number - 1] == name) {
          bytes[entry + 5] = value;
          set = true;
        }
      }
    }
    // Type 127 marks the end of an SMBIOS table, so bytes after it are not read as structures.
    if (type == 127)
      break;
    at = end + 2;
  }
  // A failed assertion returns from here, leaving the description as it was.
  ASSERT_TRUE(set) << "no type-40 entry " << name;
  std::string hex;
  // Two digits, a space and the closing NUL fill the four characters exactly.
  char pair[4];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02X ", byte);
    hex += pair;
  }
  description["smbios"]["table"] = hex;
}

void PrintedLines::Add(const std::wstring& line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  // Notifying after the lock is released lets a woken waiter take it without blocking on this
  // thread.
  changed_.notify_all();
}

std::vector<std::wstring> PrintedLines::Snapshot() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool PrintedLines::Has(const std::wstring& prefix) const {
  return Count(prefix) > 0;
}

size_t PrintedLines::Count(const std::wstring& prefix) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(
      lines_.begin(), lines_.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; }));
}

// The time limit is on silence, not on the whole wait. With 5 quiet seconds, an unrelated line
// after 4 seconds starts a fresh 5, so a busy plug-in can keep this waiting much longer.
bool PrintedLines::WaitFor(const std::wstring& prefix, size_t count, int quietSeconds) {
  std::unique_lock lock(mutex_);
  while (true) {
    const size_t seen =
        static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
          return line.rfind(prefix, 0) == 0;
        }));
    if (seen >= count)
      return true;
    const size_t before = lines_.size();
    // The predicate compares the total number of lines, so any new line ends the wait and causes a
    // recount, while a spurious wake-up does not.
    changed_.wait_for(lock, std::chrono::seconds(quietSeconds),
                      [&] { return lines_.size() != before; });
    if (lines_.size() == before)
      return false;
  }
}

// An empty result means either that no line matched or that the match was the last line.
std::vector<std::wstring> PrintedLines::After(const std::wstring& prefix) const {
  std::lock_guard lock(mutex_);
  auto first = std::find_if(lines_.begin(), lines_.end(),
                            [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
  if (first == lines_.end())
    return {};
  return std::vector<std::wstring>(first + 1, lines_.end());
}

BoardDeskMachine::BoardDeskMachine(const std::function<void(nlohmann::json&)>& change,
                                   bool everything, const std::string& from) {
  plat::testing::MachineLayout layout;
  // A change sees only the variant's own members: kvmachine merges in the base it extends.
  layout.description = plat::testing::SourceDescription(from);
  if (change)
    change(layout.description);
  layout.filesFolder = plat::testing::SourceDescriptionFiles(from);
  // The suite's own install table, cut down to what BoardDesk loads and starts.
  if (!everything)
    layout.installed = kInstalled;
  layout.selected = true;
  machine_ = std::make_unique<plat::testing::InstalledMachine>(layout);
  root_ = machine_->root();
  // The callback holds `this` and writes to printed_, so the object must stay where it is for as
  // long as the host lives.
  host_ = std::make_unique<zhfhost::Host>([this](const std::wstring& line) { printed_.Add(line); });
}

BoardDeskMachine::~BoardDeskMachine() {
  // The host goes first, while printed_ and the machine it uses still exist. After UnloadAll this
  // does nothing.
  host_.reset();
}

std::string BoardDeskMachine::HostPath(const std::wstring& windowsPath) const {
  return plat::ToHostPath(windowsPath);
}

void BoardDeskMachine::StripSignature(const std::wstring& windowsPath) const {
  const std::string path = HostPath(windowsPath);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  static const std::string kMarker = "~Module signature appended~\n";
  // Searches from the end, because the same text may also occur inside the program's own data.
  const size_t marker = bytes.rfind(kMarker);
  ASSERT_NE(marker, std::string::npos) << path;
  // The trailer's length record sits just before the marker: its last four bytes are the
  // signature's length, big-endian.
  const size_t infoEnd = marker;
  const auto* info = reinterpret_cast<const unsigned char*>(bytes.data() + infoEnd - 4);
  const size_t signatureLength =
      (size_t{info[0]} << 24) | (size_t{info[1]} << 16) | (size_t{info[2]} << 8) | size_t{info[3]};
  // The record before the marker is 12 bytes long and the signature precedes it. With the marker
  // at 10000 and length bytes 00 00 05 DC, which is 1500, the signed content ends at 10000 - 12 -
  // 1500 = 8488.
  const size_t signedEnd = infoEnd - 12 - signatureLength;
  // Removing the file first makes the copy a new file under the old name. A program that already
  // has the old one open keeps reading the signed content, which the checked-start tests depend
  // on.
  fs::remove(path);
  std::ofstream(path, std::ios::binary) << bytes.substr(0, signedEnd);
  // The new file does not inherit the old one's mode, so the right to execute is granted again.
  fs::permissions(path, fs::perms::owner_all);
}

void BoardDeskMachine::SignAs(const std::wstring& windowsPath, const std::string& signer) const {
  const kvsign::KeyAndCertificate root{
      kvsign::ReadWholeFile(root_ + "/trust/dev/root.key", "root key"),
      kvsign::ReadWholeFile(root_ + "/trust/dev/root.pem", "root certificate")};
  kvsign::CertificateRequest request;
  request.commonName = signer;
  request.organization = signer;
  request.serial = 0x5EED;
  // The request only points at `root`, which therefore has to outlive the MakeCertificate call.
  request.issuer = &root;
  const kvsign::KeyAndCertificate certificate = kvsign::MakeCertificate(request);
  kvsign::SignOptions options;
  options.keyPem = certificate.keyPem;
  options.certificatePem = certificate.certificatePem;
  kvsign::SignFile(HostPath(windowsPath), options);
}

void BoardDeskMachine::SignWithDetails(const std::wstring& windowsPath, time_t signingTime) const {
  const kvsign::KeyAndCertificate root{
      kvsign::ReadWholeFile(root_ + "/trust/dev/root.key", "root key"),
      kvsign::ReadWholeFile(root_ + "/trust/dev/root.pem", "root certificate")};
  kvsign::CertificateRequest request;
  request.commonName = "Kovobyn COMPUTER INC.";
  request.organization = request.commonName;
  request.serial = 0x5EED;
  request.issuer = &root;
  const kvsign::KeyAndCertificate certificate = kvsign::MakeCertificate(request);
  kvsign::CertificateRequest stamper;
  stamper.commonName = "Kovo Test Time Stamping";
  stamper.serial = 0x0A0B0C;
  stamper.use = kvsign::CertificateUse::kTimeStamping;
  stamper.issuer = &root;
  // The time stamp has its own key and certificate, limited to time stamping and issued by the
  // same root as the signer's.
  const kvsign::KeyAndCertificate stamping = kvsign::MakeCertificate(stamper);
  kvsign::SignOptions options;
  options.keyPem = certificate.keyPem;
  options.certificatePem = certificate.certificatePem;
  options.timeStampKeyPem = stamping.keyPem;
  options.timeStampCertificatePem = stamping.certificatePem;
  options.timeStampForm = kvsign::TimeStampForm::kCounterSignature;
  options.signingTime = signingTime;
  options.programName = L"BoardDesk check";
  options.publisherUrl = "https://publisher.example/";
  options.moreInfoUrl = "https://more.example/info";
  kvsign::SignFile(HostPath(windowsPath), options);
}

namespace {

// "programs" becomes <root>/programs/journal.jsonl, while "fan/log.jsonl" is used as it stands
// below the root. A name that is just ".jsonl" counts as a folder.
fs::path JournalFile(const std::string& root, const std::string& name) {
  const bool file = name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0;
  return root + "/" + name + (file ? "" : "/journal.jsonl");
}

}  // namespace

// A journal that does not exist yet reads as empty. Parsing does not throw: a line that is not
// valid JSON becomes a discarded value and still takes its place in the list.
std::vector<nlohmann::json> BoardDeskMachine::Journal(const std::string& name) const {
  std::vector<nlohmann::json> entries;
  std::ifstream in(JournalFile(root_, name));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty())
      entries.push_back(nlohmann::json::parse(line, nullptr, false));
  return entries;
}

// The journal's folder may not exist yet: the deepest folder that does is watched, and the watch
// moves down as the folders appear. The deadline only bounds a failing wait.
bool BoardDeskMachine::WaitForJournal(const std::string& name, size_t count, int seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const fs::path journal = JournalFile(root_, name);
  const int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Without inotify there is nothing to wait on, so the journal is checked just once.
  if (notify < 0)
    return Journal(name).size() >= count;
  fs::path watched;
  int watch = -1;
  bool arrived = false;
  for (;;) {
    fs::path folder = journal.parent_path();
    std::error_code ignored;
    // Climbs from the journal's folder to the nearest one that exists, but not above the root.
    // Before "programs" exists the root is watched; its creation wakes the poll, and the next pass
    // watches "programs" itself.
    while (!fs::is_directory(folder, ignored) && folder != fs::path(root_) &&
           folder.has_relative_path())
      folder = folder.parent_path();
    if (folder != watched) {
      if (watch >= 0)
        inotify_rm_watch(notify, watch);
      watch = inotify_add_watch(notify, folder.c_str(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
      watched = folder;
    }
    // Read after the watch is in place, so that a line written in between still wakes the wait.
    if (Journal(name).size() >= count) {
      arrived = true;
      break;
    }
    if (watch < 0)
      break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd events{notify, POLLIN, 0};
    // The extra millisecond makes up for the fraction cut off above, so the last wait does not end
    // just short of the deadline. A timeout or an interrupted poll simply leads to another pass,
    // which reads the journal once more.
    if (poll(&events, 1, static_cast<int>(left.count()) + 1) > 0) {
      char buffer[4096];
      // Empties the queue, or the next poll would return at once for old events. The descriptor is
      // non-blocking, so the read fails when nothing is left.
      while (read(notify, buffer, sizeof(buffer)) > 0) {
      }
    }
  }
  close(notify);
  return arrived;
}

// The pointer is good only while host_ lives, so it must not be used after UnloadAll.
zhfhost::LoadedPlugin* BoardDeskMachine::Load(ZHFSession session) {
  if (!host_->Load(std::wstring(kPluginFolder) + L"\\BoardDesk.dll", session))
    return nullptr;
  return host_->Last();
}

HRESULT BoardDeskMachine::Send(zhfhost::LoadedPlugin* plugin, const std::wstring& words,
                               KovoValueSet* reply) {
  KovoValueSet request;
  std::wstring error;
  // Words that cannot be parsed mark the test as failed, but the request is still sent with
  // whatever was parsed.
  EXPECT_TRUE(zhfhost::ParseRequestWords(words, &request, &error)) << plat::ToUtf8(error);
  return Send(plugin, request, reply);
}

HRESULT BoardDeskMachine::Send(zhfhost::LoadedPlugin* plugin, const KovoValueSet& request,
                               KovoValueSet* reply) {
  const zhfhost::ExchangeResult exchange = host_->Send(plugin, request);
  if (reply != nullptr) {
    // Cleared before decoding, so an empty answer cannot leave values from an earlier request in a
    // reused reply.
    reply->Clear();
    if (!exchange.reply.empty()) {
      EXPECT_TRUE(
          reply->Deserialize(exchange.reply.data(), static_cast<int32_t>(exchange.reply.size())));
    }
  }
  return exchange.result;
}

}  // namespace boarddesk_testing
