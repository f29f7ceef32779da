// Apartments, class lookup and object creation.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "win32/com.h"
#include "win32/modules.h"
#include "win32/registry.h"

namespace {

// COM state of one thread. The model means something only while initCount is above zero, because
// the next first initialization overwrites it.
struct Apartment {
  int initCount = 0;
  DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local Apartment apartment;

// One published class object. The table owns a reference to factory, taken in
// CoRegisterClassObject and given up in CoRevokeClassObject.
struct Registration {
  CLSID clsid;
  IUnknown* factory;
  DWORD context;
};

// Guards both the registration table and nextCookie.
std::mutex registrationsMutex;
std::map<DWORD, Registration>& Registrations() {
  // The map is allocated once and never destroyed, so it stays usable while other static objects
  // are torn down at exit.
  static auto* registrations = new std::map<DWORD, Registration>;
  return *registrations;
}
DWORD nextCookie = 1;

bool ReadDefaultValue(const std::wstring& subKey, std::wstring* value) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  WCHAR buffer[1024];
  // One character is held back for the terminator written below, so at most 1023 characters are
  // read and the index stays inside the buffer. A longer value makes the query fail.
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  DWORD type = 0;
  LSTATUS status =
      RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  buffer[size / sizeof(WCHAR)] = 0;
  *value = buffer;
  return true;
}

// A registered server value may quote its path and add switches, as Windows server entries do.
std::wstring ServerPath(const std::wstring& command) {
  if (!command.empty() && command[0] == L'"') {
    // For a quoted command "ab" -x the closing quote is at 3, so two characters from position 1
    // give ab. With no closing quote the rest of the text is taken.
    size_t end = command.find(L'"', 1);
    return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  // Unquoted text is cut at the first blank followed by a slash, or failing that by a dash. When
  // neither occurs, npos keeps the whole text.
  size_t dash = command.find(L" /");
  if (dash == std::wstring::npos)
    dash = command.find(L" -");
  return command.substr(0, dash);
}

// Finds the server module of a class in the registry and asks it for a class factory. On success
// the caller owns the returned reference.
HRESULT FactoryFromRegistry(REFCLSID clsid, DWORD context, IClassFactory** factory) {
  std::wstring base = L"CLSID\\" + plat::FormatGuid(clsid) + L"\\";
  std::wstring command;
  bool found = false;
  // When the context allows both kinds, the local server entry wins and the in-process entry is
  // the fallback. Either one is loaded into this process.
  if (context & CLSCTX_LOCAL_SERVER)
    found = ReadDefaultValue(base + L"LocalServer32", &command);
  if (!found && (context & CLSCTX_INPROC_SERVER))
    found = ReadDefaultValue(base + L"InprocServer32", &command);
  if (!found)
    return REGDB_E_CLASSNOTREG;

  // The server module stays loaded: a running server outlives the calls made on it.
  HMODULE module = LoadLibraryW(ServerPath(command).c_str());
  if (module == nullptr)
    return CO_E_SERVER_EXEC_FAILURE;
  auto getClassObject = ProcAs<PDLL_GET_CLASS_OBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (getClassObject == nullptr)
    return CO_E_SERVER_EXEC_FAILURE;
  return getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  // Only the apartment bit is compared; other flags have no effect on the model.
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  // A nested call must ask for the same model. A refused call does not raise the count, so it must
  // not be paired with CoUninitialize.
  if (apartment.initCount > 0) {
    if (apartment.model != model)
      return RPC_E_CHANGED_MODE;
    ++apartment.initCount;
    return S_FALSE;
  }
  apartment.model = model;
  apartment.initCount = 1;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  // Surplus calls are ignored, which keeps the count from going negative.
  if (apartment.initCount > 0)
    --apartment.initCount;
}

HRESULT CoInitializeSecurity(PVOID, LONG, PVOID, PVOID, DWORD, DWORD, PVOID, DWORD, PVOID) {
  if (apartment.initCount == 0)
    return CO_E_NOTINITIALIZED;
  // Security is set once per process; later calls are told it is too late, as callers expect.
  static std::atomic<bool> securitySet{false};
  // The exchange sets the flag and returns its old value in one step, so of several threads racing
  // here just one gets S_OK.
  return securitySet.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (progId == nullptr || clsid == nullptr)
    return E_INVALIDARG;
  std::wstring text;
  // The class id is the default value of the CLSID subkey under the program id. A missing key and
  // malformed text give the same error.
  if (!ReadDefaultValue(std::wstring(progId) + L"\\CLSID", &text))
    return CO_E_CLASSSTRING;
  return plat::ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         LPVOID* object) {
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  if (apartment.initCount == 0)
    return CO_E_NOTINITIALIZED;
  if (outer != nullptr)
    return CLASS_E_NOAGGREGATION;

  IClassFactory* factory = nullptr;
  {
    // Class objects registered in this process come before the registry. QueryInterface runs under
    // the lock so that this call holds its own reference before another thread can revoke the
    // entry.
    std::lock_guard lock(registrationsMutex);
    for (auto& [cookie, registration] : Registrations()) {
      // Contexts are bit masks, so one shared bit is enough. The map is ordered by cookie, which
      // makes the lowest matching cookie win.
      if (registration.clsid == clsid && (registration.context & clsContext)) {
        registration.factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
        break;
      }
    }
  }
  if (factory == nullptr) {
    HRESULT hr = FactoryFromRegistry(clsid, clsContext, &factory);
    if (FAILED(hr))
      return hr;
    // A server may report success yet hand back no factory.
    if (factory == nullptr)
      return CO_E_SERVER_EXEC_FAILURE;
  }
  HRESULT hr = factory->CreateInstance(nullptr, riid, object);
  // The factory was needed for this one creation; the new object keeps its own references.
  factory->Release();
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsContext, DWORD,
                              LPDWORD cookie) {
  if (factory == nullptr || cookie == nullptr)
    return E_INVALIDARG;
  // This reference belongs to the table and keeps the factory alive until its cookie is revoked.
  factory->AddRef();
  std::lock_guard lock(registrationsMutex);
  *cookie = nextCookie++;
  Registrations()[*cookie] = {clsid, factory, clsContext};
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* factory = nullptr;
  {
    std::lock_guard lock(registrationsMutex);
    auto it = Registrations().find(cookie);
    if (it == Registrations().end())
      return E_INVALIDARG;
    factory = it->second.factory;
    Registrations().erase(it);
  }
  // Released after the lock is dropped, because the last release may run a destructor that calls
  // back into these functions, and the mutex is not recursive.
  factory->Release();
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, PVOID, DWORD) {
  // No proxy settings are stored; the call only checks that there is a proxy.
  return proxy != nullptr ? S_OK : E_INVALIDARG;
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
  // malloc(0) may return null, which callers would take for a failed allocation, so at least one
  // byte is requested.
  return std::malloc(size == 0 ? 1 : size);
}
void CoTaskMemFree(LPVOID memory) {
  std::free(memory);
}
