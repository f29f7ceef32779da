// A machine for BoardDesk's tests: laid out by kvmachine from a description (the demo machine by
// default), with the built BoardDesk.dll and the libraries it loads installed and signed at their
// Windows paths, and the host stand-in that loads the plug-in from there.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zhfhost/host.h"

namespace plat::testing {
class InstalledMachine;
}

namespace boarddesk_testing {

inline constexpr const wchar_t* kPluginFolder =
    L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk";

// The lines that the host stand-in prints, safe to read while plug-in threads print.
class PrintedLines {
 public:
  void Add(const std::wstring& line);
  std::vector<std::wstring> Snapshot() const;
  // True when a line starting with `prefix` was printed.
  bool Has(const std::wstring& prefix) const;
  size_t Count(const std::wstring& prefix) const;
  // Waits until `count` lines start with `prefix`; false when the host stand-in printed nothing
  // new for the given number of seconds.
  bool WaitFor(const std::wstring& prefix, size_t count, int quietSeconds);
  // The lines printed after the first line starting with `prefix`.
  std::vector<std::wstring> After(const std::wstring& prefix) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::wstring> lines_;
};

// Sets the first byte of the value of the board's type-40 entry `name` ("PRODUCT_LINE",
// "FEATURES", ...) in the description's SMBIOS table; the test fails when there is none.
void SetBoardFact(nlohmann::json& description, const std::string& name, uint8_t value);

class BoardDeskMachine {
 public:
  // `change` edits the description (machines/<description>, the demo machine by default) before
  // the machine is laid out. `everything` installs all that the build made (FanModeRunner, FAN
  // and the fan-control service, SmartTuneLib, the ACPI service, ...), not only what BoardDesk
  // reads on its own.
  explicit BoardDeskMachine(const std::function<void(nlohmann::json&)>& change = nullptr,
                            bool everything = false, const std::string& description = "demo");
  ~BoardDeskMachine();
  BoardDeskMachine(const BoardDeskMachine&) = delete;
  BoardDeskMachine& operator=(const BoardDeskMachine&) = delete;

  const std::string& root() const { return root_; }
  // The host path of a Windows path of this machine.
  std::string HostPath(const std::wstring& windowsPath) const;
  // Replaces an installed file with a copy that carries no signature.
  void StripSignature(const std::wstring& windowsPath) const;
  // Signs an installed file anew with a certificate of the machine's development root that
  // names `signer`.
  void SignAs(const std::wstring& windowsPath, const std::string& signer) const;
  // Signs anew with the maker's name, the program information ("BoardDesk check", a publisher
  // and a more-information link) and a counter-signature time stamp made at `signingTime` by a
  // time-stamping certificate of the development root.
  void SignWithDetails(const std::wstring& windowsPath, time_t signingTime) const;
  // The entries of a stand-in's journal (<root>/<name>/journal.jsonl, or <root>/<name> when it
  // names a .jsonl file).
  std::vector<nlohmann::json> Journal(const std::string& name) const;
  // Waits until the journal holds `count` entries, for a program that runs on its own; false
  // when they do not come within `seconds`.
  bool WaitForJournal(const std::string& name, size_t count, int seconds) const;

  // Loads BoardDesk.dll from its install folder into the host stand-in; null when it fails.
  zhfhost::LoadedPlugin* Load(ZHFSession session);
  zhfhost::Host& host() { return *host_; }
  // Releases every plug-in object and unloads the library, as the host does when it ends; the
  // machine stays for the test to look at. host() is gone afterwards.
  void UnloadAll() { host_.reset(); }
  PrintedLines& printed() { return printed_; }

  // One request from the front end; the reply decoded.
  HRESULT Send(zhfhost::LoadedPlugin* plugin, const std::wstring& words, KovoValueSet* reply);
  HRESULT Send(zhfhost::LoadedPlugin* plugin, const KovoValueSet& request, KovoValueSet* reply);

 private:
  std::unique_ptr<plat::testing::InstalledMachine> machine_;
  std::string root_;
  PrintedLines printed_;
  std::unique_ptr<zhfhost::Host> host_;
};

}  // namespace boarddesk_testing
