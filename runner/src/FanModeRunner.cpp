// FanModeRunner: applies one fan mode through FAN.dll's NotifyState and ends. BoardDesk starts it
// with " --mode N" and reads any status other than 0 as a failed switch, so every failure below
// ends with a status that is neither 0 nor 1 (1 is kept for --help).

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "plat/machine.h"
#include "win32.h"

namespace {

constexpr int kStatusDone = 0;
constexpr int kStatusHelp = 1;
constexpr int kStatusBadCommandLine = 2;
constexpr int kStatusNoFan = 3;
constexpr int kStatusSwitchFailed = 4;

typedef void(WINAPI* NotifyStateProc)(int mode);

// FAN stays loaded for the rest of the run and is freed when the program ends normally, after
// main has returned.
class FanLibrary {
 public:
  static FanLibrary& Instance() {
    static FanLibrary library;
    return library;
  }
  FanLibrary(const FanLibrary&) = delete;
  FanLibrary& operator=(const FanLibrary&) = delete;

  bool Load(const std::wstring& path) {
    module_.Attach(LoadLibraryW(path.c_str()));
    if (!module_)
      return false;
    notifyState_ = ProcAs<NotifyStateProc>(GetProcAddress(module_.Get(), "NotifyState"));
    return notifyState_ != nullptr;
  }
  NotifyStateProc notifyState() const { return notifyState_; }

 private:
  FanLibrary() = default;
  ScopedModule module_;
  NotifyStateProc notifyState_ = nullptr;
};

// FAN is taken from this program's own folder by its full path: a bare name would go through the
// search path and could pick up a FAN.dll planted in the current folder or on PATH.
std::wstring FanPathBesideProgram() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return std::wstring();
    if (length < buffer.size() - 1) {
      std::wstring path(buffer.data(), length);
      const std::wstring::size_type slash = path.find_last_of(L"\\/");
      if (slash == std::wstring::npos)
        return std::wstring();
      return path.substr(0, slash + 1) + L"FAN.dll";
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  plat::SetProcessIs32Bit(true);

  namespace po = boost::program_options;
  po::options_description desc("Test Options");
  desc.add_options()("help", "Produce help message")("mode", po::value<int>(), "fan mode");

  po::variables_map vm;
  try {
    po::store(po::parse_command_line(argc, argv, desc), vm);
    po::notify(vm);
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
    return kStatusBadCommandLine;
  }

  if (vm.count("help")) {
    std::cout << desc << std::endl;
    return kStatusHelp;
  }
  if (!vm.count("mode"))
    return kStatusDone;

  const int mode = vm["mode"].as<int>();
  const std::wstring fanPath = FanPathBesideProgram();
  FanLibrary& fan = FanLibrary::Instance();
  if (fanPath.empty() || !fan.Load(fanPath)) {
    std::cerr << "Unable to initialize FAN.dll" << std::endl;
    return kStatusNoFan;
  }
  try {
    fan.notifyState()(mode);
  } catch (const std::exception& error) {
    std::cerr << "Fan mode " << mode << " failed: " << error.what() << std::endl;
    return kStatusSwitchFailed;
  } catch (...) {
    std::cerr << "Fan mode " << mode << " failed" << std::endl;
    return kStatusSwitchFailed;
  }
  return kStatusDone;
}
