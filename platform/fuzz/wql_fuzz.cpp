// WQL text of any shape through IWbemServices::ExecQuery, over an empty machine.
#include <string>

#include "fuzz_machine.h"
#include "win32.h"

// The first input connects to ROOT\CIMV2 and later ones reuse that connection; each input is
// decoded from UTF-8 and run as one query, whose results are fetched and released one by one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::Machine();
  // Initialised once per process, so a failed connection stays null and every later input returns
  // early too.
  static IWbemServices* services = [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWbemLocator* locator = nullptr;
    CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                     reinterpret_cast<void**>(&locator));
    IWbemServices* connected = nullptr;
    if (locator != nullptr) {
      BSTR name = SysAllocString(L"ROOT\\CIMV2");
      locator->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &connected);
      SysFreeString(name);
      locator->Release();
    }
    return connected;
  }();
  if (services == nullptr)
    return 0;
  std::wstring text = plat::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  BSTR language = SysAllocString(L"WQL");
  // The copy ends at the first null character, so text after one never reaches the query.
  BSTR query = SysAllocString(text.c_str());
  IEnumWbemClassObject* objects = nullptr;
  if (SUCCEEDED(services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY, nullptr, &objects)) &&
      objects != nullptr) {
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    // With a time-out of 0, Next does not wait; anything but S_OK with one object ends the loop.
    while (objects->Next(0, 1, &object, &returned) == S_OK && returned == 1)
      object->Release();
    objects->Release();
  }
  SysFreeString(query);
  SysFreeString(language);
  return 0;
}
