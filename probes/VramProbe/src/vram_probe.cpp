// GetVideoMemory(names[][128], text, total[], dedicated[], shared[], count): the adapters of
// DXGI's factory. "dxgi.dll" is loaded from the system folder only, never from a folder that
// the search order would try first. The adapter table belongs to the load of this library, as
// callers load it for each call.
#include <cstdio>
#include <cstring>
#include <string>

#include "kovo/export.h"
#include "kvlog/deliverable_logger.h"
#include "probes/bounded_text.h"
#include "probes/probe_log.h"

KVLOG_DELIVERABLE_SETTINGS(kvlog::ProbeLogSettings(L"VramProbe"));

namespace {

// Also the number of rows that each of the caller's arrays needs, since VideoMemory copies every
// filled row.
constexpr size_t kMaxAdapters = 100;

struct AdapterRow {
  wchar_t name[probes::kAdapterNameChars];
  int dedicated;
  int shared;
};

struct AdapterTable {
  AdapterRow rows[kMaxAdapters];
  int count;
};

// Zero at load, and EnumerateAdapters only appends: the count is not reset between calls, so a
// second call in the same load lists the adapters again after the earlier rows.
AdapterTable adapterTable;

// Rounds down and caps at INT32_MAX: 1.5 MiB gives 1, 8 GiB gives 8192, and less than 1 MiB gives
// 0.
int Mebibytes(SIZE_T bytes) {
  uint64_t mib = static_cast<uint64_t>(bytes) >> 20;
  return mib > INT32_MAX ? INT32_MAX : static_cast<int>(mib);
}

void EnumerateAdapters(PFN_CREATE_DXGI_FACTORY create) {
  ComPtr<IDXGIFactory> factory;
  if (FAILED(create(IID_IDXGIFactory, factory.GetVoidAddress())) || !factory)
    return;
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter> adapter;
    if (FAILED(factory->EnumAdapters(i, adapter.GetAddressOf())) || !adapter)
      break;
    DXGI_ADAPTER_DESC desc;
    std::memset(&desc, 0, sizeof(desc));
    if (FAILED(adapter->GetDesc(&desc)))
      continue;
    if (adapterTable.count < 0 || static_cast<size_t>(adapterTable.count) >= kMaxAdapters)
      continue;  // the table's bound: further adapters are not listed
    AdapterRow& row = adapterTable.rows[adapterTable.count++];
    desc.Description[std::size(desc.Description) - 1] = L'\0';
    probes::CopyWide(row.name, std::size(row.name), desc.Description);
    row.dedicated = Mebibytes(desc.DedicatedVideoMemory);
    row.shared = Mebibytes(desc.SharedSystemMemory);
  }
  KV_PROBE_LOG("[VramProbe] CreateDXGIFactory Successed");
}

void VideoMemory(wchar_t (*names)[probes::kAdapterNameChars], char* text, int* total,
                 int* dedicated, int* shared, int* count) {
  KV_PROBE_LOG("[VramProbe] GetVideoMemory Start");
  {
    ScopedModule dxgi(LoadLibraryExW(L"dxgi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    FARPROC entry = nullptr;
    if (dxgi) {
      entry = GetProcAddress(dxgi.Get(), "CreateDXGIFactory1");
      if (entry == nullptr)
        entry = GetProcAddress(dxgi.Get(), "CreateDXGIFactory");
    }
    if (entry == nullptr) {
      std::fputs("ERROR: dxgi.dll missing entry-point\n", stdout);
      std::fflush(stdout);
      KV_PROBE_LOG("[VramProbe] ERROR: dxgi.dll missing entry-point");
    } else {
      EnumerateAdapters(reinterpret_cast<PFN_CREATE_DXGI_FACTORY>(reinterpret_cast<void*>(entry)));
    }
  }

  *count = adapterTable.count;
  KV_PROBE_LOG("[VramProbe] Device count = %d", adapterTable.count);
  std::string joined;
  for (int k = 0; k < adapterTable.count; ++k) {
    const AdapterRow& row = adapterTable.rows[k];
    probes::CopyWide(names[k], probes::kAdapterNameChars, row.name);
    dedicated[k] = row.dedicated;
    shared[k] = row.shared;
    total[k] = row.dedicated + row.shared;
    if (row.dedicated == 0)
      continue;
    char number[20] = {};
    sprintf_s(number, sizeof(number), "%d", total[k]);
    // Only whole numbers go in: one that would not fit the caller's text ends it.
    std::string piece = (joined.empty() ? "" : ",") + std::string(number);
    if (joined.size() + piece.size() < probes::kNarrowTextBytes)
      joined += piece;
  }
  text[0] = '\0';
  probes::AppendNarrow(text, probes::kNarrowTextBytes, joined);
  KV_PROBE_LOG("[VramProbe] GetVideoMemory = %s", text);
  KV_PROBE_LOG("[VramProbe] GetVideoMemory End");
}

}  // namespace

KOVO_EXPORT_C void GetVideoMemory(wchar_t (*names)[probes::kAdapterNameChars], char* text,
                                  int* total, int* dedicated, int* shared, int* count) {
  if (names == nullptr || text == nullptr || total == nullptr || dedicated == nullptr ||
      shared == nullptr || count == nullptr)
    return;
  // An exception, such as a failed string allocation, must not cross the C interface; outputs
  // written before it stay as they are.
  try {
    VideoMemory(names, text, total, dedicated, shared, count);
  } catch (...) {
  }
}
