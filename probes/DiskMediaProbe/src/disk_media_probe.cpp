// GetDiskMediaType(char text[100], int codes[100], int* count): the MediaType of every
// MSFT_PhysicalDisk, and the names of the known codes joined by ",".
#include <string>

#include "kovo/export.h"
#include "kvlog/deliverable_logger.h"
#include "probes/bounded_text.h"
#include "probes/probe_log.h"
#include "wbem_session.h"

// Asks WMI for the physical disks, stores one media code for each in the caller's array, then
// builds the text from the codes in a second pass. A session that cannot be set up ends the call
// before any argument is written. A failed query does not: the text is still built from whatever
// *count covers.
KVLOG_DELIVERABLE_SETTINGS(kvlog::ProbeLogSettings(L"DiskMediaProbe", true));

namespace {

// Null for any other code, including the -1 of MediaCode; such a disk keeps its place in the codes
// but adds no name.
const char* MediaName(int code) {
  switch (code) {
    case 0:
      return "Unspecified";
    case 3:
      return "HDD";
    case 4:
      return "SSD";
    case 5:
      return "SCM";
    default:
      return nullptr;
  }
}

int MediaCode(IWbemClassObject* disk) {
  ScopedVariant value;
  if (FAILED(disk->Get(L"MediaType", 0, &value.value, nullptr, nullptr)))
    return -1;
  ScopedVariant number;
  if (FAILED(VariantChangeType(&number.value, &value.value, 0, VT_I4)))
    return -1;
  return number.value.lVal;
}

void DiskMediaType(char* text, int* codes, int* count) {
  KV_PROBE_LOG("[DiskMediaProbe] GetDiskMediaType Start");
  const char* name = "GetDiskMediaType";
  diskmedia::WbemSession session;
  if (!session.InitializeCom()) {
    KV_LINE_LOG(name, "IntializeCOM == false");
    return;
  }
  if (!session.SetupWbem()) {
    KV_LINE_LOG(name, "SetupWBEM == false");
    return;
  }
  if (session.services() == nullptr) {
    KV_LINE_LOG(name, "wbemServices == NULL");
    return;
  }

  ComPtr<IEnumWbemClassObject> enumerator;
  ScopedBstr language(L"WQL");
  ScopedBstr query(L"SELECT * FROM MSFT_PhysicalDisk");
  HRESULT hr = session.services()->ExecQuery(language.text, query.text,
                                             WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                             nullptr, enumerator.GetAddressOf());
  if (FAILED(hr)) {
    KV_LINE_LOG(name, "Query for MSFT_PhysicalDisk error, code: %d", hr);
    session.Close();
  } else {
    for (;;) {
      ComPtr<IWbemClassObject> disk;
      ULONG returned = 0;
      hr = enumerator->Next(WBEM_INFINITE, 1, disk.GetAddressOf(), &returned);
      if (returned == 0 || !disk) {
        KV_LINE_LOG(name, "uReturn == 0, code: %d", hr);
        break;
      }
      // Codes beyond the caller's array are counted no further: the array is the bound.
      if (*count >= 0 && static_cast<size_t>(*count) < probes::kRowCount)
        codes[(*count)++] = MediaCode(disk.Get());
    }
  }

  KV_PROBE_LOG("[DiskMediaProbe] GetDiskMediaType Update String, device count = %d", *count);
  std::string joined;
  const int known = *count < 0 ? 0 : *count;
  for (int i = 0; i < known; ++i) {
    const char* media = MediaName(codes[i]);
    if (media == nullptr) {
      KV_LINE_LOG(name, "Error Disk Media Type Value!");
      continue;
    }
    // Only whole names go in: a name that would not fit the caller's text ends it.
    std::string piece = (joined.empty() ? "" : ",") + std::string(media);
    if (joined.size() + piece.size() < probes::kNarrowTextBytes)
      joined += piece;
    KV_PROBE_LOG("Disk Media %d: %s", i, media);
  }
  text[0] = '\0';
  probes::AppendNarrow(text, probes::kNarrowTextBytes, joined);
  KV_PROBE_LOG("[DiskMediaProbe] GetDiskMediaType = %s", text);
  KV_PROBE_LOG("[DiskMediaProbe] GetDiskMediaType End");
  enumerator.Reset();
  session.Close();
}

}  // namespace

// Exceptions stop here, since they must not cross the C interface; what was written before one
// stays in the caller's buffers.
KOVO_EXPORT_C void GetDiskMediaType(char* text, int* codes, int* count) {
  if (text == nullptr || codes == nullptr || count == nullptr)
    return;
  try {
    DiskMediaType(text, codes, count);
  } catch (...) {
  }
}
