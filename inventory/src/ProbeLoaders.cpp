#include "ProbeLoaders.h"

#include <exception>
#include <string>

#include "FileLog.h"
#include "frame/signer_check.h"
#include "plat/text.h"
#include "win32.h"

namespace inventory {
namespace {

// One loader's names: its library, its export and the name its exception line uses.
struct Probe {
  // The file name alone; WithProbe puts the install folder in front.
  const char* library;
  // Must match the exported name exactly, as GetProcAddress is case-sensitive. NarrowText also
  // builds a format string from it, so it must not contain a percent sign.
  const char* exportName;
  // Used only in the exception line, where it may differ from the export name in case. It becomes
  // part of a format string, so it must not contain a percent sign either.
  const char* failName;
};

// Steps 1 to 5 of every loader: the export is called through `call` only when the library and the
// export were both found; the library, when loaded, is freed before the loader returns.
template <typename Function, typename Call>
void WithProbe(const Probe& probe, Call call) {
  std::wstring path = std::wstring(kInstallFolder) + L"\\" + plat::FromUtf8(probe.library);
  if (path.size() >= MAX_PATH)
    path.resize(MAX_PATH - 1);
  FileLog("[HWInfo] szPath: %ls", path.c_str());
  // The caller's signer check named the path; the load checks the file again through the handle
  // it loads from, so a file put in place of the checked one between the two is never loaded.
  ScopedModule module(LoadKOVOSignedLibrary(path.c_str()));
  FileLog("[HWInfo] %s LoadLibraryEx Finish", probe.library);
  if (!module)
    FileLog("%s not found", probe.library);
  FARPROC found = module ? GetProcAddress(module.Get(), probe.exportName) : nullptr;
  FileLog("[HWInfo] %s GetProcAddress Finish", probe.library);
  if (found == nullptr)
    FileLog("%s Function not found", probe.exportName);
  if (module && found != nullptr) {
    try {
      call(reinterpret_cast<Function>(reinterpret_cast<void*>(found)));
    } catch (const std::exception& e) {
      const std::string format =
          std::string("[%hs] ") + probe.failName + " loadDll Function Fail =  %ls";
      FileLog(format.c_str(), probe.exportName, plat::FromUtf8(e.what()).c_str());
    }
  }
  FileLog("[HWInfo] %s Get Info Finish", probe.library);
  if (module) {
    module.Reset();
    FileLog("[HWInfo] %s FreeLibrary Finish", probe.library);
  }
}

char* NarrowText(const Probe& probe, char* text) {
  // The pointer that the export returns is ignored. It could point into the library, which is gone
  // when WithProbe returns, so the result is what the export wrote to text.
  WithProbe<const char* (*)(char*)>(probe, [&](auto function) { function(text); });
  FileLog((std::string("[HWInfo] ") + probe.exportName + ": %s").c_str(), text);
  return text;
}

}  // namespace

char* CallGetCPUManufacturer(char* text) {
  return NarrowText({"CpuVendorProbe.dll", "GetCPUManufacturer", "GetCPUManufacturer"}, text);
}
char* CallGetCPUType(char* text) {
  return NarrowText({"CpuKindProbe.dll", "GetCPUType", "GetCPUType"}, text);
}
char* CallGetDIMMCapacity(char* text) {
  return NarrowText({"DimmSizeProbe.dll", "GetDIMMCapacity", "GetDIMMCapacity"}, text);
}
char* CallGetDRAMManufacturer(char* text) {
  return NarrowText({"DramVendorProbe.dll", "GetDRAMManufacturer", "getDRAMManufacturer"}, text);
}
char* CallGetDRAMSpeed(char* text) {
  return NarrowText({"DramSpeedProbe.dll", "GetDRAMSpeed", "GetDRAMSpeed"}, text);
}
char* CallGetVGAManufacturer(char* text) {
  return NarrowText({"GpuVendorProbe.dll", "GetVGAManufacturer", "GetVGAManufacturer"}, text);
}
char* CallGetVGAType(char* text) {
  return NarrowText({"GpuKindProbe.dll", "GetVGAType", "GetVGAType"}, text);
}

// Unlike the NarrowText loaders, this export also fills number buffers; only the text is logged.
char* CallGetDiskMediaType(char* text, int32_t* codes, int32_t* count) {
  WithProbe<void (*)(char*, int32_t*, int32_t*)>(
      {"DiskMediaProbe.dll", "GetDiskMediaType", "GetDiskMediaType"},
      [&](auto function) { function(text, codes, count); });
  FileLog("[HWInfo] GetDiskMediaType: %s", text);
  return text;
}

// The export writes wide text, hence %ls in the log line.
wchar_t* CallGetNICInfo(wchar_t* text) {
  WithProbe<void (*)(wchar_t*)>({"NicProbe.dll", "GetNICInfo", "GetNICInfo"},
                                [&](auto function) { function(text); });
  FileLog("[HWInfo] GetNICInfo: %ls", text);
  return text;
}

// Row width is part of the pointer type: 128 wide characters for these names, 100 for the USB
// tables. Changing a width means changing the library's export as well.
char* CallGetVideoMemory(NameRows names, char* text, int32_t* total, int32_t* dedicated,
                         int32_t* shared, int32_t* count) {
  WithProbe<void (*)(NameRows, char*, int32_t*, int32_t*, int32_t*, int32_t*)>(
      {"VramProbe.dll", "GetVideoMemory", "GetVideoMemory"},
      [&](auto function) { function(names, text, total, dedicated, shared, count); });
  FileLog("[HWInfo] GetVideoMemory: %s", text);
  return text;
}

// The lambda holds the caller's pointers by reference, which is valid because WithProbe calls it
// before returning.
void CallGetUSBPIDVID(Rows pids, Rows vids, int32_t* count, int32_t* indexList, int32_t* indexCount,
                      Rows pairs, wchar_t* output) {
  WithProbe<void (*)(Rows, Rows, int32_t*, int32_t*, int32_t*, Rows, wchar_t*)>(
      {"UsbProbe.dll", "GetUSBPIDVID", "GetUSBPIDVID"},
      [&](auto function) { function(pids, vids, count, indexList, indexCount, pairs, output); });
  FileLog("[HWInfo] GetUSBPIDVID: %ls", output);
}

void CallGetUSBManufacturer(Rows names, int32_t* count, int32_t* indexList, int32_t* indexCount,
                            wchar_t* output) {
  WithProbe<void (*)(Rows, int32_t*, int32_t*, int32_t*, wchar_t*)>(
      {"UsbProbe.dll", "GetUSBManufacturer", "GetUSBManufacturer"},
      [&](auto function) { function(names, count, indexList, indexCount, output); });
  FileLog("[HWInfo] GetUSBManufacturer: %ls", output);
}

// All three USB loaders use the same library but load it separately, so each one needs its own
// complete set of buffers.
void CallGetUSBDescription(Rows descriptions, Rows classNames, Rows protocolNames, int32_t* count,
                           int32_t* indexList, int32_t* indexCount, wchar_t* output) {
  WithProbe<void (*)(Rows, Rows, Rows, int32_t*, int32_t*, int32_t*, wchar_t*)>(
      {"UsbProbe.dll", "GetUSBDescription", "GetUSBDescription"}, [&](auto function) {
        function(descriptions, classNames, protocolNames, count, indexList, indexCount, output);
      });
  FileLog("[HWInfo] GetUSBDescription: %ls", output);
}

}  // namespace inventory
