/*
 * Answers register and port accesses from a JSON description overlaid with saved state. Each
 * RegisterFile call builds a Session, which takes the lock and loads the state, then saves it and
 * unlocks in its destructor. MSR and CMOS reads look in the saved state first and fall back to the
 * description, which is never written. Indexed port access takes two steps: a write to 0x70 or
 * 0xCF8 stores a selector that a later access to 0x71 or 0xCFC uses. Sessions must not nest, since
 * the second would wait for the first one's lock.
 */
#include "register_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "description_values.h"
#include "plat/machine.h"
#include "plat/processors.h"
#include "plat/smbios.h"
#include "plat/text.h"

namespace kvio_standin {
namespace {

constexpr uint32_t kMailboxMsr = 0x150;
constexpr uint64_t kMailboxBusy = 1ull << 63;

std::string HardwareFolder() {
  std::string root;
  if (!plat::FindMachineRoot(&root))
    return {};
  std::string folder = root + "/hardware";
  mkdir(folder.c_str(), 0755);
  return folder;
}

// One access of the register file: holds the machine-wide lock, the loaded state and the journal,
// and writes the state back when it changed.
class Session {
 public:
  explicit Session(const std::string& module) : module_(module) {
    folder_ = HardwareFolder();
    if (folder_.empty())
      return;
    // The lock is on a file of its own because kvio-state.json is replaced by rename: a lock on
    // that file would stay with the old one while a newcomer locked the new one.
    lock_ = open((folder_ + "/kvio.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_ < 0)
      return;
    while (flock(lock_, LOCK_EX) != 0) {
    }
    std::ifstream in(folder_ + "/kvio-state.json");
    // Parsing without exceptions turns a missing or broken state file into a discarded value,
    // which the next check replaces by an empty object.
    state_ = nlohmann::json::parse(in, nullptr, false);
    if (!state_.is_object())
      state_ = nlohmann::json::object();
    hardware_ = HardwareSection();
    cpu_ = plat::CurrentMachineProcessor();
  }
  ~Session() {
    if (lock_ < 0)
      return;
    if (changed_) {
      // The inner block closes the stream, and so flushes it, before the rename. The rename swaps
      // the whole file in one step, and it happens before the unlock so that the next holder loads
      // these changes.
      std::string temporary = folder_ + "/kvio-state.json.tmp";
      {
        std::ofstream out(temporary, std::ios::trunc);
        out << state_.dump(1);
      }
      rename(temporary.c_str(), (folder_ + "/kvio-state.json").c_str());
    }
    flock(lock_, LOCK_UN);
    close(lock_);
  }
  // A copy would save, unlock and close the same descriptor a second time.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ready() const { return lock_ >= 0; }
  uint32_t cpu() const { return cpu_; }
  const nlohmann::json& hardware() const { return hardware_; }
  nlohmann::json& state() {
    changed_ = true;
    return state_;
  }
  const nlohmann::json& peek() const { return state_; }

  // The sequence number lives in the saved state, so numbering runs on across processes. Storing
  // it marks the state as changed, so even a journaled read rewrites the state file.
  void Journal(nlohmann::json entry) {
    uint64_t sequence = state_.value("sequence", uint64_t{0}) + 1;
    state()["sequence"] = sequence;
    entry["seq"] = sequence;
    entry["module"] = module_;
    entry["pid"] = getpid();
    entry["cpu"] = cpu_;
    std::ofstream out(folder_ + "/kvio-journal.jsonl", std::ios::app);
    out << entry.dump() << "\n";
  }

 private:
  std::string module_;
  std::string folder_;
  int lock_ = -1;
  bool changed_ = false;
  uint32_t cpu_ = 0;
  nlohmann::json state_;
  nlohmann::json hardware_;
};

// The value a processor's register starts with: "cpuMsr.<cpu>.<msr>", else "msr.<msr>".
bool DescribedMsr(const nlohmann::json& hardware, uint32_t cpu, uint32_t index, uint64_t* value) {
  // Keys are compared as numbers, not as text. A matching key whose value does not parse is passed
  // over, so the shared table can still answer.
  auto lookIn = [index, value](const nlohmann::json& table) {
    if (!table.is_object())
      return false;
    for (const auto& [key, entry] : table.items()) {
      uint64_t keyNumber = 0;
      if (ParseNumberText(key, &keyNumber) && keyNumber == index && ParseNumber(entry, value))
        return true;
    }
    return false;
  };
  auto perCpu = hardware.find("cpuMsr");
  if (perCpu != hardware.end() && perCpu->is_object()) {
    auto mine = perCpu->find(std::to_string(cpu));
    if (mine != perCpu->end() && lookIn(*mine))
      return true;
  }
  auto shared = hardware.find("msr");
  return shared != hardware.end() && lookIn(*shared);
}

// Gives an empty object when the section is missing or of the wrong type, so callers can search
// the result unchecked.
const nlohmann::json& Mailbox(const nlohmann::json& hardware) {
  static const nlohmann::json empty = nlohmann::json::object();
  auto found = hardware.find("mailbox");
  return found != hardware.end() && found->is_object() ? *found : empty;
}

uint64_t StateNumber(const nlohmann::json& table, const std::string& key, uint64_t fallback) {
  if (!table.is_object())
    return fallback;
  auto found = table.find(key);
  uint64_t value = 0;
  return found != table.end() && ParseNumber(*found, &value) ? value : fallback;
}

uint64_t DescribedNumber(const nlohmann::json& table, const char* key, uint64_t fallback) {
  auto found = table.find(key);
  uint64_t value = 0;
  return found != table.end() && ParseNumber(*found, &value) ? value : fallback;
}

// The overclocking mailbox: a write with bit 63 set runs the command in the high dword's low
// byte with the parameter in its second byte; the reply's low dword reads back from MSR 0x150,
// which keeps bit 63 set for "mailbox.busyReads" reads ("never": for ever).
uint32_t RunMailboxCommand(Session& session, uint32_t command, uint32_t parameter, uint32_t data) {
  const nlohmann::json& described = Mailbox(session.hardware());
  nlohmann::json& mailbox = session.state()["mailbox"];
  if (!mailbox.is_object())
    mailbox = nlohmann::json::object();
  // The limits are copied from the description on the first command and kept in the state from
  // then on, so later edits to the description do not reach them.
  if (!mailbox.contains("ratioLimits")) {
    nlohmann::json limits = nlohmann::json::array();
    auto given = described.find("ratioLimits");
    if (given != described.end() && given->is_array())
      for (const auto& limit : *given) {
        uint64_t value = 0;
        // An unparsable limit becomes 0 rather than being dropped, so that the ones after it keep
        // their core index.
        limits.push_back(ParseNumber(limit, &value) ? value & 0xFF : 0);
      }
    mailbox["ratioLimits"] = limits;
  }
  nlohmann::json& limits = mailbox["ratioLimits"];
  const std::string cpu = std::to_string(session.cpu());
  const uint64_t domainDefault = DescribedNumber(described, "domainWord", 0);
  // Two neighbouring parameters share a core: 2 and 3 both give core 1.
  const uint32_t core = parameter / 2;
  switch (command) {
    case 0x10:
      // This word is kept per processor, while the mode word and the ratio limits are shared by
      // all processors.
      return static_cast<uint32_t>(StateNumber(mailbox["domain"], cpu, domainDefault));
    case 0x11:
      mailbox["domain"][cpu] = data;
      return 0;
    case 0x14:
      return static_cast<uint32_t>(
          StateNumber(mailbox, "mode", DescribedNumber(described, "modeWord", 0)));
    case 0x15:
      mailbox["mode"] = data;
      return 0;
    case 0x1C:
      return core < limits.size() ? static_cast<uint32_t>(limits[core].get<uint64_t>()) : 0;
    case 0x1D:
      if (core < limits.size())
        limits[core] = data & 0xFF;
      return 0;
    default:
      return 0;
  }
}

// Returns how many reads after a command still show the busy bit: -1 for no end, 0 when the
// setting is missing or unparsable.
int64_t BusyReads(const nlohmann::json& hardware) {
  const nlohmann::json& described = Mailbox(hardware);
  auto found = described.find("busyReads");
  if (found == described.end())
    return 0;
  if (found->is_string() && found->get<std::string>() == "never")
    return -1;
  uint64_t reads = 0;
  return ParseNumber(*found, &reads) ? static_cast<int64_t>(std::min<uint64_t>(reads, 1000000)) : 0;
}

// Builds the key from a 0xCF8 address: 0x8000FA40 has bus 0, device 0x1F and function 2, which
// gives 00:1F.2.
std::string PciKey(uint32_t address) {
  char key[16];
  std::snprintf(key, sizeof(key), "%02X:%02X.%X", (address >> 16) & 0xFF, (address >> 11) & 0x1F,
                (address >> 8) & 7);
  return key;
}

uint32_t PciConfigDword(const nlohmann::json& hardware, uint32_t address) {
  auto pci = hardware.find("pci");
  if (pci == hardware.end() || !pci->is_object())
    return 0xFFFFFFFFu;
  const std::string wanted = PciKey(address);
  for (const auto& [key, bytesHex] : pci->items()) {
    if (!plat::EqualsNoCase(std::string_view(key), std::string_view(wanted)) ||
        !bytesHex.is_string())
      continue;
    std::string bytes;
    if (!plat::ParseHexBytes(bytesHex.get<std::string>(), &bytes))
      return 0xFFFFFFFFu;
    uint32_t offset = address & 0xFC;
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
      // Bytes are joined low byte first, and those beyond the description read 0xFF: with only 86
      // 80 given, offset 0 yields 0xFFFF8086.
      uint32_t byte = offset + i < bytes.size() ? static_cast<uint8_t>(bytes[offset + i]) : 0xFF;
      value |= byte << (8 * i);
    }
    return value;
  }
  return 0xFFFFFFFFu;  // no device answers
}

uint8_t DescribedCmos(const nlohmann::json& hardware, uint32_t index) {
  auto cmos = hardware.find("cmos");
  if (cmos == hardware.end())
    return 0;
  // A string is a dump indexed by position; an object lists single registers by number. A register
  // that is not given reads 0.
  if (cmos->is_string()) {
    std::string bytes;
    if (plat::ParseHexBytes(cmos->get<std::string>(), &bytes) && index < bytes.size())
      return static_cast<uint8_t>(bytes[index]);
    return 0;
  }
  if (cmos->is_object())
    for (const auto& [key, entry] : cmos->items()) {
      uint64_t keyNumber = 0, value = 0;
      if (ParseNumberText(key, &keyNumber) && keyNumber == index && ParseNumber(entry, &value))
        return static_cast<uint8_t>(value);
    }
  return 0;
}

}  // namespace

bool RegisterFile::Open() {
  Session session(module_);
  if (!session.ready())
    return false;
  auto enabled = session.hardware().find("ioDriver");
  // Only an explicit boolean false turns the driver off; a refused open is journaled too.
  bool open = enabled == session.hardware().end() || !enabled->is_boolean() || enabled->get<bool>();
  session.Journal({{"op", "open"}, {"result", open}});
  return open;
}

bool RegisterFile::ReadMsr(uint32_t index, uint64_t* value) {
  Session session(module_);
  if (!session.ready())
    return false;
  const std::string cpu = std::to_string(session.cpu());
  const std::string key = Hex(index);
  uint64_t current = 0;
  bool present = false;
  // The contains check is needed because [] on a const object must not be given a missing key. The
  // reference keeps a temporary copy alive.
  const nlohmann::json& stored =
      session.peek().contains("msr") ? session.peek()["msr"] : nlohmann::json();
  if (stored.is_object() && stored.contains(cpu) && stored[cpu].contains(key)) {
    present = ParseNumber(stored[cpu][key], &current);
  } else {
    present = DescribedMsr(session.hardware(), session.cpu(), index, &current);
  }
  if (index == kMailboxMsr && present) {
    nlohmann::json& busy = session.state()["mailboxBusy"];
    int64_t remaining = busy.is_object() && busy.contains(cpu) ? busy[cpu].get<int64_t>() : 0;
    // The counter set by the last command runs down by one per read: from 2, two reads show bit 63
    // and the third shows it clear. A count of -1 is never lowered, so the bit stays set.
    if (remaining != 0) {
      current |= kMailboxBusy;
      if (remaining > 0)
        busy[cpu] = remaining - 1;
    } else {
      current &= ~kMailboxBusy;
    }
  }
  session.Journal({{"op", "rdmsr"}, {"msr", key}, {"value", Hex(current)}, {"ok", present}});
  *value = present ? current : 0;
  return present;
}

bool RegisterFile::WriteMsr(uint32_t index, uint64_t value) {
  Session session(module_);
  if (!session.ready())
    return false;
  const std::string cpu = std::to_string(session.cpu());
  session.Journal({{"op", "wrmsr"}, {"msr", Hex(index)}, {"value", Hex(value)}});
  uint64_t stored = value;
  if (index == kMailboxMsr && (value & kMailboxBusy) != 0) {
    uint32_t high = static_cast<uint32_t>(value >> 32);
    uint32_t command = high & 0xFF;
    uint32_t parameter = (high >> 8) & 0xFF;
    uint32_t data = static_cast<uint32_t>(value);
    session.Journal({{"op", "mailbox"},
                     {"command", Hex(command)},
                     {"parameter", parameter},
                     {"data", Hex(data)}});
    uint32_t reply = RunMailboxCommand(session, command, parameter, data);
    // The reply takes the low dword and bit 63 is cleared; ReadMsr adds it back while the counter
    // runs. Writing 0x8000021C00000000 runs command 0x1C with parameter 2, so with a core 1 limit
    // of 0x2D the register holds 0x0000021C0000002D.
    stored = static_cast<uint64_t>(high & 0x7FFFFFFFu) << 32 | reply;
    session.state()["mailboxBusy"][cpu] = BusyReads(session.hardware());
  }
  // The key must be built with Hex as in ReadMsr, or the stored value would not be found again.
  session.state()["msr"][cpu][Hex(index)] = Hex(stored);
  return true;
}

uint8_t RegisterFile::InPortByte(uint16_t port) {
  Session session(module_);
  if (!session.ready())
    return 0xFF;
  uint8_t value = 0xFF;
  if (port == 0x71) {
    // The index may come from another process's write to 0x70. A byte written earlier wins over
    // the described one.
    uint32_t index = static_cast<uint32_t>(StateNumber(session.peek(), "cmosIndex", 0));
    const nlohmann::json& written =
        session.peek().contains("cmos") ? session.peek()["cmos"] : nlohmann::json();
    value = static_cast<uint8_t>(
        StateNumber(written, std::to_string(index), DescribedCmos(session.hardware(), index)));
  }
  session.Journal({{"op", "in"}, {"port", Hex(port)}, {"width", 1}, {"value", Hex(value)}});
  return value;
}

void RegisterFile::OutPortByte(uint16_t port, uint8_t value) {
  Session session(module_);
  if (!session.ready())
    return;
  session.Journal({{"op", "out"}, {"port", Hex(port)}, {"width", 1}, {"value", Hex(value)}});
  if (port == 0x70) {
    session.state()["cmosIndex"] = value & 0x7F;  // bit 7 masks NMI
  } else if (port == 0x71) {
    uint64_t index = StateNumber(session.peek(), "cmosIndex", 0);
    session.state()["cmos"][std::to_string(index)] = value;
  }
}

uint32_t RegisterFile::InPortDword(uint16_t port) {
  Session session(module_);
  if (!session.ready())
    return 0xFFFFFFFFu;
  uint32_t value = 0xFFFFFFFFu;
  if (port == 0xCFC) {
    uint32_t address = static_cast<uint32_t>(StateNumber(session.peek(), "cf8", 0));
    // Bit 31 enables configuration access; without it the read gives all ones, just as for an
    // absent device.
    if (address & 0x80000000u)
      value = PciConfigDword(session.hardware(), address);
  }
  session.Journal({{"op", "in"}, {"port", Hex(port)}, {"width", 4}, {"value", Hex(value)}});
  return value;
}

void RegisterFile::OutPortDword(uint16_t port, uint32_t value) {
  Session session(module_);
  if (!session.ready())
    return;
  session.Journal({{"op", "out"}, {"port", Hex(port)}, {"width", 4}, {"value", Hex(value)}});
  if (port == 0xCF8)
    session.state()["cf8"] = value;
}

void RegisterFile::NoteMapping(uint64_t address, uint32_t length, bool mapped) {
  Session session(module_);
  if (session.ready())
    session.Journal({{"op", "map"}, {"address", Hex(address)}, {"length", length}, {"ok", mapped}});
}

}  // namespace kvio_standin
