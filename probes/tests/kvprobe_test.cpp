// The probe libraries as a caller sees them: each export called through kvprobe in a process of
// its own, against machine descriptions, with the texts that the callers read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "probe_machines.h"
#include "probe_paths.h"
#include "run_program.h"
#include "temp_machine.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// What one kvprobe process left behind. The status stays -1 if the process could not be started or
// did not exit normally.
struct ProbeRun {
  int status = -1;
  std::string output;
  std::string errors;
  std::map<std::string, std::string> lines;
  // A name that was not printed reads as an empty string and is added to the map. To tell a
  // missing line from an empty value, ask lines.count before using this operator.
  const std::string& operator[](const std::string& name) { return lines[name]; }
};

struct RunOptions {
  RunOptions(bool standIn = false, std::string fillByte = "")
      : libusbStandIn(standIn), fill(fillByte) {}
  // The machine's libusb (outside/libusb) in the place of the host's, as kvmachine installs it.
  bool libusbStandIn;
  // The byte (hex) that kvprobe fills the main buffer with, to tell untouched from emptied.
  std::string fill;
};

ProbeRun Kvprobe(const std::string& root, const std::string& library, const std::string& name,
                 const RunOptions& options = {}) {
  plat::testing::RunOptions run_options;
  run_options.errorsIntoOutput = false;
  run_options.unset = {"KOVO_MACHINE"};
  if (options.libusbStandIn)
    run_options.environment = {{"LD_LIBRARY_PATH", kLibusbStandInFolder}};
  std::vector<std::string> words = {kKvprobePath, "--machine", root};
  if (!options.fill.empty())
    words.insert(words.end(), {"--fill", options.fill});
  words.insert(words.end(), {kProbeModules.at(library), name});
  const plat::testing::ProgramRun ran = plat::testing::RunProgram(words, run_options);
  ProbeRun run;
  run.status = ran.status;
  run.output = ran.output;
  run.errors = ran.errors;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    size_t equals = line.find('=');
    if (equals != std::string::npos && !run.lines.count(line.substr(0, equals)))
      run.lines[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return run;
}

// A machine root laid out from a description, with its devices and the system folder's DXGI.
class ProbeMachine {
 public:
  // The temporary root is a member and exists before the body runs, so the device files and
  // dxgi.dll can be laid out in it. An empty dxgi path gives a machine without that library.
  explicit ProbeMachine(const json& description, const std::string& dxgi = kDxgiPath)
      : machine_(description) {
    probetest::LayOutDevices(machine_.root(), description, dxgi);
  }
  const std::string& root() const { return machine_.root(); }
  ProbeRun Run(const std::string& library, const std::string& name,
               const RunOptions& options = {}) const {
    return Kvprobe(machine_.root(), library, name, options);
  }

 private:
  plat::testing::TempMachine machine_;
};

// One export and what kvprobe should print for it. The result is a word for the returned value,
// such as buffer when the export gives back the caller's own buffer, or none when it returns
// nothing.
struct TextCase {
  const char* library;
  const char* name;
  const char* result;
  const char* text;
};

void ExpectTexts(const ProbeMachine& machine, const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.name);
    // Every case runs with the fake libusb folder on the library path, which only changes what the
    // USB exports talk to.
    ProbeRun run = machine.Run(c.library, c.name, {true});
    // Ends the whole helper, not just this case, because the checks that follow mean nothing when
    // the process failed. The trace above names the library and export concerned.
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run["result"], c.result);
    EXPECT_EQ(run["text"], c.text);
    // The guard is asked for with count first, since not every export prints one and the operator
    // would supply an empty value that is not intact.
    if (run.lines.count("guard")) {
      EXPECT_EQ(run["guard"], "intact");
    }
  }
}

TEST(ProbeTexts, DemoMachine) {
  json demo = probetest::DemoDescription();
  // The demo description is read from a file, so this check explains a description without WMI
  // data at once instead of leaving a row of empty texts.
  ASSERT_TRUE(demo.contains("wmi")) << "the demo machine describes its WMI instances";
  ProbeMachine machine(demo);
  ExpectTexts(machine,
              {{"CpuVendorProbe", "GetCPUManufacturer", "buffer", "GenuineIntel"},
               {"CpuKindProbe", "GetCPUType", "buffer", "Intel(R) Core(TM) i7-14700K"},
               {"DimmSizeProbe", "GetDIMMCapacity", "buffer",
                "17179869184,17179869184,17179869184,17179869184"},
               {"DramSpeedProbe", "GetDRAMSpeed", "buffer", "6000,6000,5600,5600"},
               {"DramVendorProbe", "GetDRAMManufacturer", "buffer",
                "Kingston,Kingston,Micron Technology,Micron Technology"},
               {"GpuKindProbe", "GetVGAType", "buffer",
                "NVIDIA GeForce RTX 4070,Intel(R) UHD Graphics 770"},
               {"GpuVendorProbe", "GetVGAManufacturer", "buffer", "NVIDIA,Intel Corporation"},
               {"DiskSizeProbe", "GetHardDiskCapacity", "block", "931.5 GB,1.8 TB"},
               {"DiskMediaProbe", "GetDiskMediaType", "none", "SSD,HDD"},
               {"NicProbe", "GetNICInfo", "none",
                "Intel(R) Ethernet Controller I226-V(OnBoard),"
                "Intel(R) Wi-Fi 6E AX211 160MHz(OnBoard),"},
               {"VramProbe", "GetVideoMemory", "none", "45056,32896"},
               {"UsbProbe", "GetUSBPIDVID", "none",
                "PID_C52B/VID_046D;PID_A0F8/VID_04D9;PID_5001/VID_1A2C"},
               {"UsbProbe", "GetUSBManufacturer", "none",
                "Logitech;(Standard USB Host Controller);Kovobyn Computer Inc."},
               {"UsbProbe", "GetUSBDescription", "none",
                "USB Composite Device;USB Input Device;KOVO LED Controller"},
               {"UsbProbe", "GetUSBInformation", "none", ""}});
}

// The texts show several rules at work. The third memory module has no clock speed and leaves an
// empty field, 4800,4800,,4800, so positions still match the modules. Only two of six network
// adapters are named. The video text holds two totals although three adapters are described.
TEST(ProbeTexts, SecondMachine) {
  ProbeMachine machine(probetest::SecondDescription());
  ExpectTexts(
      machine,
      {{"CpuVendorProbe", "GetCPUManufacturer", "buffer", "AuthenticAMD"},
       {"CpuKindProbe", "GetCPUType", "buffer", "AMD Ryzen 9 7950X 16-Core Processor"},
       {"DimmSizeProbe", "GetDIMMCapacity", "buffer",
        "17179869184,17179869184,34359738368,34359738368"},
       {"DramSpeedProbe", "GetDRAMSpeed", "buffer", "4800,4800,,4800"},
       {"DramVendorProbe", "GetDRAMManufacturer", "buffer", "Samsung,Samsung,SK Hynix,SK Hynix"},
       {"GpuKindProbe", "GetVGAType", "buffer",
        "NVIDIA GeForce RTX 4080,AMD Radeon RX 7600,Microsoft Basic Render Driver"},
       {"GpuVendorProbe", "GetVGAManufacturer", "buffer",
        "NVIDIA,Advanced Micro Devices, Inc.,Microsoft"},
       {"DiskSizeProbe", "GetHardDiskCapacity", "block", "1.8 TB,931.5 GB"},
       {"DiskMediaProbe", "GetDiskMediaType", "none", "SSD,HDD"},
       {"NicProbe", "GetNICInfo", "none",
        "Realtek PCIe 2.5GbE Family Controller(OnBoard),"
        "Intel(R) Ethernet Controller X550(Extension),"},
       {"VramProbe", "GetVideoMemory", "none", "24192,20096"},
       {"UsbProbe", "GetUSBPIDVID", "none", "PID_C548/VID_046D;PID_5581/VID_0781"},
       {"UsbProbe", "GetUSBManufacturer", "none", "Logitech;Compatible USB storage device"},
       {"UsbProbe", "GetUSBDescription", "none", "USB Composite Device;USB Mass Storage Device"}});
}

TEST(ProbeTexts, SecondMachineTables) {
  ProbeMachine machine(probetest::SecondDescription());
  ProbeRun media = machine.Run("DiskMediaProbe", "GetDiskMediaType");
  EXPECT_EQ(media["count"], "2");
  // The codes are the MediaType numbers of the two described disks, in the same order as the
  // words: 4 goes with SSD and 3 with HDD.
  EXPECT_EQ(media["codes"], "4,3");

  ProbeRun video = machine.Run("VramProbe", "GetVideoMemory");
  EXPECT_EQ(video["count"], "3");
  // Sizes are in units of 1048576 bytes: 8589934592 gives 8192 and 16777216000 gives 16000, and
  // the total is their sum, 24192.
  EXPECT_THAT(video.output, HasSubstr("adapter[0]=NVIDIA GeForce RTX 4080 total=24192 "
                                      "dedicated=8192 shared=16000"));
  // The software renderer has its row in the table, although its total is absent from the joined
  // text that SecondMachine checks.
  EXPECT_THAT(video.output, HasSubstr("adapter[2]=Microsoft Basic Render Driver total=16000 "
                                      "dedicated=0 shared=16000"));

  // One entry for the receiver's three nodes; the hub and the second vendor's equal product id
  // are left out. Both vendors' interfaces are named, once per vendor.
  ProbeRun ids = machine.Run("UsbProbe", "GetUSBPIDVID", {true});
  EXPECT_EQ(ids["count"], "2");
  EXPECT_EQ(ids["indexes"], "0,1");
  EXPECT_EQ(ids["pid[0]"], "PID_C548");
  EXPECT_EQ(ids["vid[1]"], "VID_0781");
  ProbeRun makers = machine.Run("UsbProbe", "GetUSBManufacturer", {true});
  EXPECT_EQ(makers["indexes"], "0,0,1,1");
  ProbeRun descriptions = machine.Run("UsbProbe", "GetUSBDescription", {true});
  // The receiver describes two interfaces of class 3, with protocols 1 and 2. Only the first
  // appears, as HID and Keyboard, because each vendor is named once.
  EXPECT_EQ(descriptions["class[0]"], "HID");
  EXPECT_EQ(descriptions["protocol[0]"], "Keyboard");
  EXPECT_EQ(descriptions["class[1]"], "Mass Storage");
  // This row is the light bar's interface of class 255. Its device is not listed, since its
  // product id repeats the receiver's, yet its interface is still named.
  EXPECT_EQ(descriptions["class[2]"], "Vendor Spec.");
  EXPECT_EQ(descriptions["protocol[2]"], "None");
  // Asks the map itself, because the operator would create the entry. A fourth row would mean that
  // the hub's interface had been let in.
  EXPECT_EQ(descriptions.lines.count("class[3]"), 0u);
  EXPECT_THAT(descriptions.errors, Not(HasSubstr("not freed")));
}

// Code 0 is named "Unspecified"; a code without a name (7) stays in the code list, is left out of
// the text and logged.
TEST(ProbeTexts, MediaCodesZeroAndWithoutAName) {
  json description = {{"wmi",
                       {{"ROOT\\microsoft\\windows\\storage",
                         {{"MSFT_PhysicalDisk",
                           {{{"DeviceId", "0"}, {"MediaType", 0}},
                            {{"DeviceId", "1"}, {"MediaType", 7}},
                            {{"DeviceId", "2"}, {"MediaType", 5}},
                            {{"DeviceId", "3"}, {"MediaType", 4}}}}}}}}};
  ProbeMachine machine(description);
  ProbeRun media = machine.Run("DiskMediaProbe", "GetDiskMediaType");
  EXPECT_EQ(media["count"], "4");
  EXPECT_EQ(media["codes"], "0,7,5,4");
  EXPECT_EQ(media["text"], "Unspecified,SCM,SSD");
  const std::string log = probetest::LogOf(machine.root(), "DiskMediaProbe");
  EXPECT_THAT(log, HasSubstr("Disk Media 0: Unspecified"));
  EXPECT_THAT(log, HasSubstr("Error Disk Media Type Value!"));
  EXPECT_THAT(log, Not(HasSubstr("Disk Media 1:")));
}

TEST(ProbeFailures, DescriptionWithoutInstances) {
  // Both namespaces exist but hold no classes, so the probes can connect and then find nothing.
  // That is a different path from the connection failures in the in-process tests.
  json empty = {
      {"wmi",
       {{"ROOT\\CIMV2", json::object()}, {"ROOT\\microsoft\\windows\\storage", json::object()}}}};
  ProbeMachine machine(empty);
  const std::map<std::string, std::string> templateMembers = {
      {"CpuVendorProbe", "GetCPUManufacturer"}, {"CpuKindProbe", "GetCPUType"},
      {"DimmSizeProbe", "GetDIMMCapacity"},     {"DramSpeedProbe", "GetDRAMSpeed"},
      {"GpuKindProbe", "GetVGAType"},           {"DramVendorProbe", "GetDRAMManufacturer"}};
  for (const auto& [library, name] : templateMembers) {
    SCOPED_TRACE(library);
    // The buffer is filled with 5A before the call, so changed counts the bytes that the probe
    // wrote with another value.
    ProbeRun run = machine.Run(library, name, {false, "5A"});
    EXPECT_EQ(run["result"], "null");
    EXPECT_EQ(run["text"], "");
    EXPECT_EQ(run["changed"], "1");  // the terminator at the start, nothing else
    EXPECT_THAT(probetest::LogOf(machine.root(), library), HasSubstr("info = NULL"));
  }
  ProbeRun media = machine.Run("DiskMediaProbe", "GetDiskMediaType");
  EXPECT_EQ(media["count"], "0");
  EXPECT_EQ(media["text"], "");
  ProbeRun size = machine.Run("DiskSizeProbe", "GetHardDiskCapacity");
  // Unlike the six probes above, this one returns its block even without a disk, with an empty
  // text in it.
  EXPECT_EQ(size["result"], "block");
  EXPECT_EQ(size["text"], "");
  ProbeRun nic = machine.Run("NicProbe", "GetNICInfo", {false, "5A"});
  // Nothing is written at all, not even a terminator, so a caller of this export has to clear its
  // buffer beforehand.
  EXPECT_EQ(nic["changed"], "0");
  ProbeRun usb = machine.Run("UsbProbe", "GetUSBPIDVID", {true, "5A"});
  EXPECT_EQ(usb["count"], "0");
  EXPECT_EQ(usb["changed"], "0");  // no accepted device: the output is untouched
  ProbeRun video = machine.Run("VramProbe", "GetVideoMemory");
  EXPECT_EQ(video["count"], "0");
  EXPECT_EQ(video["text"], "");
}

TEST(ProbeFailures, DiskThatCannotBeOpened) {
  json description = probetest::SecondDescription();
  ProbeMachine machine(description);
  // Has to follow the construction of the machine, which creates the file. The description still
  // names the disk, so the probe finds it and then fails to open it with error 2, file not found.
  fs::remove(machine.root() + "/devices/PHYSICALDRIVE1");
  ProbeRun run = machine.Run("DiskSizeProbe", "GetHardDiskCapacity");
  // A disk that cannot be opened counts as 0 bytes and keeps its place in the list, so the fields
  // still line up with the disks.
  EXPECT_EQ(run["text"], "1.8 TB,0.0 bytes");
  EXPECT_THAT(run.errors, HasSubstr("Could not open the disk. GetLastError() returned 2"));
  EXPECT_THAT(probetest::LogOf(machine.root(), "DiskSizeProbe"),
              HasSubstr("[DiskSizeProbe] Could not open the disk"));
}

TEST(VideoMemory, OlderEntryPointAndMissingLibrary) {
  json description = probetest::SecondDescription();
  {
    // This dxgi.dll stands for a system that offers only the older entry point. The count and the
    // totals must equal those from the default library.
    ProbeMachine legacy(description, kDxgiLegacyPath);
    ProbeRun run = legacy.Run("VramProbe", "GetVideoMemory");
    EXPECT_EQ(run["count"], "3");
    EXPECT_EQ(run["text"], "24192,20096");
  }
  {
    // A dxgi.dll beside the probe, or anywhere but the system folder, is never loaded.
    ProbeMachine none(description, "");
    fs::path beside = fs::path(kProbeModules.at("VramProbe")).parent_path() / "dxgi.dll";
    ASSERT_FALSE(fs::exists(beside));
    ProbeRun run = none.Run("VramProbe", "GetVideoMemory");
    EXPECT_EQ(run["count"], "0");
    EXPECT_EQ(run["text"], "");
    // The same message covers a library that is not there at all, and the caller sees it only as a
    // count of 0 with empty text.
    EXPECT_THAT(run.output, HasSubstr("ERROR: dxgi.dll missing entry-point"));
    EXPECT_THAT(probetest::LogOf(none.root(), "VramProbe"),
                HasSubstr("[VramProbe] ERROR: dxgi.dll missing entry-point"));
  }
}

// The machine decides which USB devices the probe sees, behind the same libusb calls: with the
// machine's libusb in the host's place, its described devices by default, and with "usbSource":
// "live" whatever the host's libusb answers, as if nothing stood in its place.
TEST(UsbDevices, TheMachineDecidesWhichDevicesAreSeen) {
  ProbeMachine described(probetest::DemoDescription());
  ProbeRun run = described.Run("UsbProbe", "GetUSBPIDVID", {true});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run["text"], "PID_C52B/VID_046D;PID_A0F8/VID_04D9;PID_5001/VID_1A2C");

  ProbeRun hostOnly = described.Run("UsbProbe", "GetUSBPIDVID", {false, "5A"});
  ASSERT_EQ(hostOnly.status, 0) << hostOnly.errors;
  json live = probetest::DemoDescription();
  live["usbSource"] = "live";
  ProbeMachine host(live);
  run = host.Run("UsbProbe", "GetUSBPIDVID", {true, "5A"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run["guard"], "intact");
  EXPECT_EQ(run["count"], hostOnly["count"]);
  EXPECT_EQ(run["text"], hostOnly["text"]);
  EXPECT_EQ(run["changed"], hostOnly["changed"]);
  if (!fs::exists("/dev/bus/usb")) {
    // The host's libusb finds no device here, so no vendor is confirmed and nothing is listed.
    EXPECT_EQ(run["count"], "0");
    EXPECT_EQ(run["changed"], "0");
  }
  ProbeRun information = host.Run("UsbProbe", "GetUSBInformation");
  EXPECT_THAT(information.output, HasSubstr("GetUSBInformation()\n"));
}

TEST(ProbeLogs, EveryProbeWritesItsOwnFile) {
  ProbeMachine machine(probetest::SecondDescription());
  const std::map<std::string, std::string> calls = {{"CpuVendorProbe", "GetCPUManufacturer"},
                                                    {"CpuKindProbe", "GetCPUType"},
                                                    {"DimmSizeProbe", "GetDIMMCapacity"},
                                                    {"DramSpeedProbe", "GetDRAMSpeed"},
                                                    {"GpuKindProbe", "GetVGAType"},
                                                    {"DramVendorProbe", "GetDRAMManufacturer"},
                                                    {"DiskSizeProbe", "GetHardDiskCapacity"},
                                                    {"DiskMediaProbe", "GetDiskMediaType"},
                                                    {"NicProbe", "GetNICInfo"},
                                                    {"VramProbe", "GetVideoMemory"},
                                                    {"UsbProbe", "GetUSBDescription"}};
  // All probes run before any log is read, since the check below compares each log with the lines
  // of all the others.
  for (const auto& [library, name] : calls)
    ASSERT_EQ(machine.Run(library, name, {true}).status, 0);
  // Each line contains the probe's own export name or another text that the other probes do not
  // log. That is what makes the cross-check below meaningful, so a new entry needs a line just as
  // distinctive.
  const std::map<std::string, std::string> expected = {
      {"CpuVendorProbe", "GetCPUManufacturer = AuthenticAMD"},
      {"CpuKindProbe", "GetCPUType End"},
      {"DimmSizeProbe", "GetDIMMCapacity = 17179869184,"},
      {"DramSpeedProbe", "GetDRAMSpeed = 4800,4800,,4800"},
      {"GpuKindProbe", "GetVGAType = NVIDIA GeForce RTX 4080,"},
      {"DramVendorProbe", "GetDRAMManufacturer = Samsung"},
      {"DiskSizeProbe", "[DiskSizeProbe] GetHardDiskName = 1.8 TB,931.5 GB"},
      {"DiskMediaProbe", "[DiskMediaProbe] GetDiskMediaType = SSD,HDD"},
      {"NicProbe", "[NicProbe] GetNICInfo capabilities = 128"},
      {"VramProbe", "[VramProbe] Device count = 3"},
      {"UsbProbe", "[UsbProbe] GetUSBDescription = USB Composite Device;USB Mass Storage Device"}};
  for (const auto& [library, line] : expected) {
    SCOPED_TRACE(library);
    std::string log = probetest::LogOf(machine.root(), library);
    EXPECT_THAT(log, HasSubstr(line));
    // No probe writes into another's file.
    for (const auto& [other, otherLine] : expected) {
      if (other != library) {
        EXPECT_THAT(log, Not(HasSubstr(otherLine)));
      }
    }
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(probetest::InventoryLogFolder(machine.root())))
    names.push_back(entry.path().filename().string());
  // The expression must match the whole file name: the probe's name, 01, fourteen digits and the
  // extension. Contains asks for one such file among those of the other probes.
  EXPECT_THAT(names,
              ::testing::Contains(::testing::MatchesRegex("DramSpeedProbe_01_[0-9]{14}\\.log")));
}

}  // namespace
