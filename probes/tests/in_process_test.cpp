// Probe steps that a separate process cannot reach: calls from a single-threaded apartment, a
// WMI service that refuses the connection, values longer than the caller's buffer, the capacity
// texts, and the USB walk over a libusb table of the test's own.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capacity_text.h"
#include "device_walk.h"
#include "kvlog/deliverable_logger.h"
#include "kvlog/logger_settings.h"
#include "probe_machines.h"
#include "probe_paths.h"
#include "temp_machine.h"
#include "usb_library.h"
#include "win32.h"

// The USB walk runs in this program, so the program carries the probe's logger; it is set up on
// first use, inside a test's machine, rather than when the program starts.
constexpr kvlog::LoggerSettings WalkLogSettings() {
  kvlog::LoggerSettings settings = kvlog::ProbeLogSettings(L"UsbProbe");
  // The walk's first log call happens inside a test body, where a TempMachine already exists, so
  // the log lands under that machine's root. Setting up at program start would run before there is
  // a machine.
  settings.setupTime = kvlog::SetupTime::FirstUse;
  return settings;
}
KVLOG_DELIVERABLE_SETTINGS(WalkLogSettings());

// The probes import CoCreateInstance from the layer; this program's own definition comes first
// in the lookup, so a test can hand out a locator whose connection fails or no locator at all.
namespace {

// Chooses what CoCreateInstance below does for the WMI locator class: Real passes the call on,
// Missing answers REGDB_E_CLASSNOTREG, and ConnectFails hands out a RefusingLocator, so that
// creation succeeds and the next step fails.
enum class LocatorMode { Real, Missing, ConnectFails };
// Global because the exported function has no other way to learn what the running test wants. A
// test that changes it must put Real back, which WmiFailures does in TearDown.
std::atomic<LocatorMode> locatorMode{LocatorMode::Real};
// Process security is set once per process: later calls get RPC_E_TOO_LATE, as on Windows.
std::atomic<bool> securitySet{false};
// Tested before securitySet is touched, so a refused call does not use up the single S_OK that the
// process gets.
std::atomic<bool> securityRefused{false};

// Locator whose connection step fails. It starts with one reference, which belongs to whoever
// receives the pointer, and deletes itself when the count reaches zero, so it must be created with
// new.
class RefusingLocator final : public IWbemLocator {
 public:
  // Refuses every interface, even IUnknown, so a caller can use this object only through the
  // IWbemLocator pointer it was given.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member no longer exists once delete this has run,
    // and the return value is still needed.
    ULONG left = --references_;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR, const BSTR, const BSTR, const BSTR, LONG,
                                          const BSTR, IWbemContext*,
                                          IWbemServices** services) override {
    *services = nullptr;
    // WBEM_E_INVALID_NAMESPACE is 0x8004100E, which a probe prints as the signed decimal
    // -2147217394; the ConnectFails case looks for that number in the logs.
    return WBEM_E_INVALID_NAMESPACE;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace

extern "C" KOVO_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                                REFIID riid, LPVOID* object) {
  using Real = HRESULT (*)(REFCLSID, IUnknown*, DWORD, REFIID, LPVOID*);
  // RTLD_NEXT continues the search after this program and so reaches the layer's definition. An
  // ordinary lookup could find this very function again and recurse without end. The static makes
  // the lookup happen once.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "CoCreateInstance"));
  // Only the WMI locator class is diverted. Other classes reach the layer in every mode, so a test
  // changes nothing else about COM.
  if (clsid == CLSID_WbemLocator && locatorMode != LocatorMode::Real) {
    *object = nullptr;
    if (locatorMode == LocatorMode::Missing)
      return REGDB_E_CLASSNOTREG;
    *object = static_cast<IWbemLocator*>(new RefusingLocator);
    return S_OK;
  }
  return real(clsid, outer, context, riid, object);
}

// Ignores all its arguments and answers from the two flags. The exchange makes the test and the
// set one step, so exactly one unrefused call gets S_OK even if two threads arrive together.
extern "C" KOVO_EXPORT HRESULT CoInitializeSecurity(PVOID, LONG, PVOID, PVOID, DWORD, DWORD, PVOID,
                                                    DWORD, PVOID) {
  if (securityRefused)
    return E_ACCESSDENIED;
  return securitySet.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Holds one loaded probe library for the length of a scope. Pointers obtained through Get stop
// being valid when the Module is destroyed, so it must outlive every call made through them.
class Module {
 public:
  explicit Module(const std::string& library)
      : module_(LoadLibraryExW(plat::ToWindowsPath(kProbeModules.at(library)).c_str(), nullptr,
                               LOAD_WITH_ALTERED_SEARCH_PATH)) {}
  ~Module() {
    if (module_ != nullptr)
      FreeLibrary(module_);
  }
  template <typename Function>
  Function Get(const char* name) const {
    // Going through void* lets the generic function pointer become the requested type without a
    // cast warning. Neither the type nor a null result is checked here, so Function must match the
    // export exactly.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  bool loaded() const { return module_ != nullptr; }

 private:
  HMODULE module_;
};

using TextExport = const char* (*)(char*);
using MediaExport = void (*)(char*, int*, int*);

// A buffer of known content for proving that a failed call wrote nothing. Even a lone terminator
// at the start changes a Z and makes Untouched return false.
struct Sentinel {
  std::vector<char> bytes = std::vector<char>(200, 'Z');
  bool Untouched() const {
    for (char c : bytes)
      if (c != 'Z')
        return false;
    return true;
  }
};

class WmiFailures : public ::testing::Test {
 protected:
  // Restores the globals that the COM functions above read, so a failure set by one test cannot
  // reach the next, even when an ASSERT ended the test early. securitySet stays as it is, since it
  // models state that lasts as long as the process.
  void TearDown() override {
    locatorMode = LocatorMode::Real;
    securityRefused = false;
  }
  plat::testing::TempMachine machine_{probetest::SecondDescription()};
};

TEST_F(WmiFailures, FailuresBeforeTheQueryLeaveTheBufferUntouched) {
  Module cpu("CpuKindProbe");
  Module media("DiskMediaProbe");
  ASSERT_TRUE(cpu.loaded() && media.loaded());
  auto getCpuType = cpu.Get<TextExport>("GetCPUType");
  auto getMedia = media.Get<MediaExport>("GetDiskMediaType");

  // The expected lines carry the HRESULT as a signed decimal: 0x8004100E is -2147217394 and
  // REGDB_E_CLASSNOTREG, 0x80040154, is -2147221164. The two numbers differ, so a line logged in
  // the first round cannot satisfy the second.
  struct Case {
    LocatorMode mode;
    const char* probeLine;
    const char* mediaLine;
  };
  for (const Case& c :
       {Case{LocatorMode::ConnectFails, "Could not connect. Error code = -2147217394",
             "could not connect, error: -2147217394"},
        Case{LocatorMode::Missing, "Failed to create IWbemLocator object. Err code = -2147221164",
             "failed to create IWbemLocator object, error: -2147221164"}}) {
    locatorMode = c.mode;
    Sentinel text;
    EXPECT_EQ(getCpuType(text.bytes.data()), nullptr);
    EXPECT_TRUE(text.Untouched());
    Sentinel mediaText;
    // Filled with 7 rather than 0, because a probe that cleared the codes on failure would
    // otherwise go unnoticed.
    std::vector<int> codes(100, 7);
    int count = 0;
    getMedia(mediaText.bytes.data(), codes.data(), &count);
    EXPECT_TRUE(mediaText.Untouched());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(codes[0], 7);
    EXPECT_THAT(probetest::LogOf(machine_.root(), "CpuKindProbe"), HasSubstr(c.probeLine));
    std::string mediaLog = probetest::LogOf(machine_.root(), "DiskMediaProbe");
    EXPECT_THAT(mediaLog, HasSubstr(c.mediaLine));
    EXPECT_THAT(mediaLog, HasSubstr("SetupWBEM == false"));
  }
}

TEST_F(WmiFailures, RefusedSecurityLeavesTheBufferUntouched) {
  // E_ACCESSDENIED is 0x80070005, printed as -2147024891. The flag has to be set before the
  // exports are called, because they ask for process security during the call.
  securityRefused = true;
  Module cpu("CpuKindProbe");
  Module media("DiskMediaProbe");
  Sentinel text, mediaText;
  std::vector<int> codes(100, 0);
  int count = 0;
  EXPECT_EQ(cpu.Get<TextExport>("GetCPUType")(text.bytes.data()), nullptr);
  media.Get<MediaExport>("GetDiskMediaType")(mediaText.bytes.data(), codes.data(), &count);
  EXPECT_TRUE(text.Untouched());
  EXPECT_TRUE(mediaText.Untouched());
  EXPECT_THAT(probetest::LogOf(machine_.root(), "CpuKindProbe"),
              HasSubstr("Failed to initialize security. Error code  -2147024891"));
  EXPECT_THAT(probetest::LogOf(machine_.root(), "DiskMediaProbe"),
              HasSubstr("failed to initialize security, error: -2147024891"));
}

TEST_F(WmiFailures, SingleThreadedApartmentFailsAtTheStart) {
  Module cpu("CpuVendorProbe");
  Module media("DiskMediaProbe");
  auto getVendor = cpu.Get<TextExport>("GetCPUManufacturer");
  auto getMedia = media.Get<MediaExport>("GetDiskMediaType");
  Sentinel text, mediaText;
  // Starts as a non-null value, so the nullptr expected below can only have come from the call.
  const char* result = reinterpret_cast<const char*>(1);
  int count = 0;
  // The apartment belongs to a thread, so a thread of its own keeps the single-threaded mode away
  // from the test thread. The probes' own initialization then meets a different mode and gets
  // RPC_E_CHANGED_MODE, 0x80010106, which is the -2147417850 in the log.
  std::thread caller([&] {
    // A failing ASSERT here leaves only the lambda. The test would go on, and result, still 1,
    // would fail its check after the join.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    result = getVendor(text.bytes.data());
    std::vector<int> codes(100, 0);
    getMedia(mediaText.bytes.data(), codes.data(), &count);
    CoUninitialize();
  });
  // The thread writes result, the buffers and count without a lock, so they may be read only after
  // the join.
  caller.join();
  EXPECT_EQ(result, nullptr);
  EXPECT_TRUE(text.Untouched());
  EXPECT_TRUE(mediaText.Untouched());
  EXPECT_THAT(probetest::LogOf(machine_.root(), "CpuVendorProbe"),
              HasSubstr("Failed to initialize COM library. Error code = -2147417850"));
  EXPECT_THAT(probetest::LogOf(machine_.root(), "DiskMediaProbe"),
              HasSubstr("IntializeCOM == false"));
}

// By the second call process security has been set, so CoInitializeSecurity answers
// RPC_E_TOO_LATE, 0x80010119 or -2147417831. The probe has to log that and carry on, giving the
// same text as before.
TEST_F(WmiFailures, SecondCallToleratesTheProcessSecurity) {
  Module cpu("CpuKindProbe");
  auto getCpuType = cpu.Get<TextExport>("GetCPUType");
  char first[100] = {}, second[100] = {};
  EXPECT_EQ(getCpuType(first), first);
  EXPECT_EQ(getCpuType(second), second);
  EXPECT_STREQ(second, first);
  EXPECT_THAT(probetest::LogOf(machine_.root(), "CpuKindProbe"),
              HasSubstr("CoInitializeSecurity is already initialized ,retrun code: -2147417831"));
}

TEST(LoadState, EachLoadStartsFromEmptyTables) {
  json description = probetest::SecondDescription();
  plat::testing::TempMachine machine(description);
  probetest::LayOutDevices(machine.root(), description, kDxgiPath);
  using VideoExport = void (*)(wchar_t(*)[128], char*, int*, int*, int*, int*);
  // Each call gets fresh arrays and a zero count, so a count of 6 can only come from a table the
  // library keeps between calls.
  auto call = [](const Module& module) {
    std::vector<wchar_t> names(100 * 128, L'\0');
    char text[100] = {};
    std::vector<int> total(128), dedicated(100), shared(100);
    int count = 0;
    module.Get<VideoExport>("GetVideoMemory")(reinterpret_cast<wchar_t(*)[128]>(names.data()), text,
                                              total.data(), dedicated.data(), shared.data(),
                                              &count);
    return count;
  };
  {
    // The inner scope matters: the library must be unloaded before it is loaded again, or the
    // second load would share the first one's tables and count 9.
    Module video("VramProbe");
    EXPECT_EQ(call(video), 3);
    EXPECT_EQ(call(video), 6);  // within one load the table grows
  }
  Module again("VramProbe");
  EXPECT_EQ(call(again), 3);
}

TEST(WmiValues, TextStaysInsideTheCallersBuffer) {
  // Five processors whose names, joined, take far more than 100 bytes, in characters of two and
  // three bytes.
  json processors = json::array();
  // One name takes 20 + 2 + 3 + 20 = 45 bytes, so five of them with four commas need 229 bytes
  // where the caller offers 100.
  for (int i = 0; i < 5; ++i)
    processors.push_back(
        {{"DeviceID", "CPU" + std::to_string(i)},
         {"Name", std::string(20, 'x') + "\xC3\xA9\xE2\x82\xAC" + std::string(20, 'y')}});
  plat::testing::TempMachine machine(
      json{{"wmi", {{"ROOT\\CIMV2", {{"Win32_Processor", processors}}}}}});
  Module cpu("CpuKindProbe");
  auto getCpuType = cpu.Get<TextExport>("GetCPUType");
  // The first 100 bytes stand for the caller's buffer, and the 200 Z bytes behind them show any
  // write past its end.
  std::vector<char> buffer(300, 'Z');
  std::fill_n(buffer.begin(), 100, '\0');
  ASSERT_EQ(getCpuType(buffer.data()), buffer.data());
  for (size_t i = 100; i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i], 'Z') << "written past the caller's 100 bytes at " << i;
  std::string text(buffer.data());
  EXPECT_LT(text.size(), 100u);
  EXPECT_EQ(plat::ToUtf8(plat::FromUtf8(text)), text) << "cut inside a character";
  EXPECT_EQ(
      text.rfind(std::string(20, 'x') + "\xC3\xA9\xE2\x82\xAC" + std::string(20, 'y') + ",", 0),
      0u);
}

TEST(CapacityText, StepsOf1024WithOneDecimal) {
  struct Case {
    double bytes;
    const char* text;
  };
  // The unit is chosen before rounding: 1048575 is still below 1024 * 1024, so it stays in kB, and
  // 1023.999 rounds to 1024.0. The 931.5 GB value is the geometry of the second machine's disk,
  // 121601 * 255 * 63 * 512 bytes.
  for (const Case& c : {Case{0, "0.0 bytes"}, Case{512, "512.0 bytes"}, Case{1024, "1.0 kB"},
                        Case{1048575, "1024.0 kB"}, Case{1048576, "1.0 MB"},
                        Case{1000202273280.0, "931.5 GB"}, Case{1099511627776.0, "1.0 TB"}})
    EXPECT_EQ(disksize::FormatCapacityText(c.bytes), c.text) << c.bytes;
}

// The USB walk over the machine's libusb (outside/libusb), loaded on its own so its calls do not
// meet the host's.
class UsbWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    standIn_ = dlopen(kLibusbStandInPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(standIn_, nullptr) << dlerror();
    usb_ = {Symbol<decltype(usb_.init)>("libusb_init"),
            Symbol<decltype(usb_.exit)>("libusb_exit"),
            Symbol<decltype(usb_.getDeviceList)>("libusb_get_device_list"),
            Symbol<decltype(usb_.freeDeviceList)>("libusb_free_device_list"),
            Symbol<decltype(usb_.getDeviceDescriptor)>("libusb_get_device_descriptor"),
            Symbol<decltype(usb_.getConfigDescriptor)>("libusb_get_config_descriptor"),
            Symbol<decltype(usb_.freeConfigDescriptor)>("libusb_free_config_descriptor")};
    outstanding_ = Symbol<int (*)()>("kvdescribed_usb_outstanding");
  }
  void TearDown() override {
    if (standIn_ != nullptr)
      dlclose(standIn_);
  }
  template <typename T>
  T Symbol(const char* name) {
    return reinterpret_cast<T>(dlsym(standIn_, name));
  }

  // The caller's side of one walk. Args hands out pointers into this object, so it must stay alive
  // and in place until the walk returns.
  struct Tables {
    wchar_t first[100][100] = {};
    wchar_t second[100][100] = {};
    wchar_t third[100][100] = {};
    int count = 0;
    int indexes[100] = {};
    int indexCount = 0;
    wchar_t output[512] = {};
    usbprobe::ListArgs Args() {
      return {first, second, third, &count, indexes, &indexCount, output};
    }
  };

  void* standIn_ = nullptr;
  usbprobe::UsbLibrary usb_{};
  int (*outstanding_)() = nullptr;
};

TEST_F(UsbWalk, ListsOnceAndGivesEverythingBack) {
  plat::testing::TempMachine machine(probetest::SecondDescription());
  usbprobe::LoadTables load;
  Tables pid;
  usbprobe::RunDeviceWalk(usbprobe::ListKind::PidVid, pid.Args(), load, usb_);
  EXPECT_EQ(pid.count, 2);
  EXPECT_EQ(std::wstring(pid.output), L"PID_C548/VID_046D;PID_5581/VID_0781");
  EXPECT_EQ(outstanding_(), 0) << "device lists, configurations or contexts left behind";
  EXPECT_EQ(load.vendors.size(), 3u);

  // Within one load, what was listed is not listed again.
  Tables again;
  // With text already in the output, a walk that wrote even an empty string would be seen.
  std::wcscpy(again.output, L"untouched");
  usbprobe::RunDeviceWalk(usbprobe::ListKind::Description, again.Args(), load, usb_);
  EXPECT_EQ(again.count, 0);
  EXPECT_EQ(std::wstring(again.output), L"untouched");
  // The class table is filled again although no device is listed, so it does not depend on count.
  EXPECT_EQ(std::wstring(again.second[0]), L"HID");
}

TEST_F(UsbWalk, LibusbThatCannotStartAcceptsEveryVendor) {
  json description = probetest::SecondDescription();
  description["libusbInitFails"] = true;
  plat::testing::TempMachine machine(description);
  usbprobe::LoadTables load;
  Tables tables;
  usbprobe::RunDeviceWalk(usbprobe::ListKind::Description, tables.Args(), load, usb_);
  // The hub is no longer recognised as one; the equal product id of the second vendor still is.
  EXPECT_EQ(tables.count, 3);
  EXPECT_EQ(std::wstring(tables.output),
            L"USB Composite Device;USB Mass Storage Device;Generic USB Hub");
  // The class names come from libusb's descriptors, so without libusb the first row stays empty.
  EXPECT_EQ(tables.second[0][0], L'\0');
  EXPECT_EQ(outstanding_(), 0);
}

TEST_F(UsbWalk, LastDeviceWithoutTextAndFullOutput) {
  json description = probetest::SecondDescription();
  // Entry 3 is the USB stick, the last device the walk accepts on the unchanged machine. This
  // index ties the test to the order of entries in SecondDescription.
  description["usb"][3].erase("manufacturer");
  // Enough devices of new vendors to fill far more than 512 characters.
  for (int i = 0; i < 40; ++i) {
    // Four hex digits and the terminator. The ids run from 2000 to 2027, and using each as vendor
    // and product makes all 40 devices distinct from one another.
    char vid[5];
    std::snprintf(vid, sizeof vid, "%04X", 0x2000 + i);
    description["usb"].push_back(
        {{"vid", vid},
         {"pid", vid},
         {"manufacturer", std::string(30, 'm')},
         {"instanceId", std::string("USB\\VID_") + vid + "&PID_" + vid + "\\X"}});
  }
  plat::testing::TempMachine machine(description);
  usbprobe::LoadTables load;
  Tables tables;
  std::vector<wchar_t> guard(600, L'G');
  usbprobe::RunDeviceWalk(usbprobe::ListKind::Manufacturer, tables.Args(), load, usb_);
  // The receiver, the stick and the 40 added devices: count covers every accepted device,
  // including the one without a maker and those whose text no longer fits.
  EXPECT_EQ(tables.count, 42);
  std::wstring output(tables.output);
  EXPECT_LT(output.size(), 512u);
  EXPECT_EQ(output.rfind(L"Logitech;" + std::wstring(30, L'm') + L";", 0), 0u)
      << "the stick without a maker adds no field";
  // The joined makers would need 9 + 40 * 31 characters or so. However the text is cut to fit 512,
  // it must not end on a separator.
  EXPECT_EQ(output.back(), L'm');
  // The stick keeps its row in the table, with empty text, although it adds no field to the joined
  // output.
  EXPECT_EQ(tables.first[1][0], L'\0');
}

}  // namespace
