// The loader: LoadLibrary and friends over dlopen. Every module is opened RTLD_NOW | RTLD_LOCAL so
// that modules carrying copies of the same code keep their own copies, as Windows modules do.
// An HMODULE is the dlopen handle of the module; the table below says which handles are ours and
// keeps the Windows reference count beside the loader's own.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "module_neighbours.h"
#include "module_table.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "process_search_path.h"
#include "win32/modules.h"

namespace {

struct LoadedModule {
  std::string hostPath;  // canonical, so that two names of one file find the same module
  unsigned references = 1;
  // Never unloaded: the executable, the layer, modules the process loaded on its own and modules
  // pinned through GetModuleHandleExW. They hold one loader reference for the life of the process.
  bool pinned = false;
  // Set once DLL_PROCESS_ATTACH was delivered, so DETACH goes to the same entry point.
  PDLL_MAIN dllMain = nullptr;
  // The file's identity when the table mapped it, so that a loader name that another file took
  // over (a descriptor number used again) is never taken for this module.
  dev_t device = 0;
  ino_t inode = 0;
  // A module found in the process (a module's load-time link, a library of the executable) that
  // the table holds no loader reference on, so that it leaves with the module that brought it as
  // on Windows. It is known by its loader name while the loader lists it.
  bool borrowed = false;
  std::string loaderName;
};

// Held across dlopen, DllMain and dlclose as Windows holds its loader lock; recursive so that a
// DllMain may load other modules. Never destroyed: modules may be freed while the process exits.
std::recursive_mutex& LoaderLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::map<void*, LoadedModule>& Modules() {
  static auto* modules = new std::map<void*, LoadedModule>;
  return *modules;
}

// SetDllDirectoryW's folder; set (even to "") it also takes the current folder out of the search.
std::optional<std::wstring>& DllDirectory() {
  static auto* folder = new std::optional<std::wstring>;
  return *folder;
}

// System modules whose calls the layer itself provides: a bare name among them that no file
// answers is the layer's own module, so "GetModuleHandle + GetProcAddress" probes find the calls.
constexpr const wchar_t* kLayerModuleNames[] = {
    L"kernel32.dll", L"kernelbase.dll", L"ntdll.dll",   L"advapi32.dll", L"user32.dll",
    L"shell32.dll",  L"shlwapi.dll",    L"ole32.dll",   L"oleaut32.dll", L"setupapi.dll",
    L"version.dll",  L"wintrust.dll",   L"crypt32.dll", L"winhttp.dll",  L"iphlpapi.dll",
    L"powrprof.dll", L"userenv.dll",    L"psapi.dll",   L"wtsapi32.dll"};

void* FindByPath(const std::string& canonicalPath) {
  for (auto& [handle, module] : Modules())
    if (module.hostPath == canonicalPath)
      return handle;
  return nullptr;
}

LoadedModule* Find(void* handle) {
  auto found = Modules().find(handle);
  return found == Modules().end() ? nullptr : &found->second;
}

// Records a module that is already in the process under its loader name (as the loader lists it),
// borrowed: the handle stays valid while the loader keeps the object, and the table forgets it
// when the object goes (ForgetUnloadedBorrowed).
void* AdoptLoadedObject(const std::string& loaderName, const std::string& canonicalPath) {
  if (void* known = FindByPath(canonicalPath))
    return known;
  void* handle = dlopen(loaderName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr)
    return nullptr;
  dlclose(handle);
  auto [entry, inserted] = Modules().try_emplace(handle);
  if (!inserted)
    return handle;
  entry->second.hostPath = canonicalPath;
  entry->second.pinned = true;
  entry->second.borrowed = true;
  entry->second.loaderName = loaderName;
  struct stat identity {};
  if (stat(canonicalPath.c_str(), &identity) == 0) {
    entry->second.device = identity.st_dev;
    entry->second.inode = identity.st_ino;
  }
  return handle;
}

// After an unload: the borrowed modules that left with it are dropped, so that their handles,
// which a later load may reuse, never name them.
void ForgetUnloadedBorrowed() {
  std::vector<std::string> listed;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* names) {
        if (info->dlpi_name != nullptr)
          static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
        return 0;
      },
      &listed);
  for (auto entry = Modules().begin(); entry != Modules().end();) {
    const LoadedModule& module = entry->second;
    bool present = !module.borrowed;
    for (const std::string& name : listed)
      present = present || name == module.loaderName;
    entry = present ? std::next(entry) : Modules().erase(entry);
  }
}

void* ExecutableModule() {
  static void* const executable = [] {
    void* handle = dlopen(nullptr, RTLD_NOW);
    LoadedModule& module = Modules()[handle];
    module.hostPath = plat::ExecutableHostPath();
    module.pinned = true;
    return handle;
  }();
  return executable;
}

// The loader's record of the object that holds `address`.
const link_map* LinkMapOf(const void* address) {
  Dl_info info;
  void* extra = nullptr;
  if (dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) == 0)
    return nullptr;
  return static_cast<const link_map*>(extra);
}

// The module that holds `address` (the executable included), adopted into the table.
void* ModuleContaining(const void* address) {
  const link_map* map = LinkMapOf(address);
  if (map == nullptr)
    return nullptr;
  if (map->l_name == nullptr || map->l_name[0] == '\0')
    return ExecutableModule();
  return AdoptLoadedObject(map->l_name, plat::CanonicalHostPath(map->l_name));
}

void* LayerModule() {
  return ModuleContaining(reinterpret_cast<const void*>(&LoadLibraryExW));
}

bool IsLayerModuleName(std::wstring_view name) {
  for (const wchar_t* layerName : kLayerModuleNames)
    if (plat::EqualsNoCase(name, layerName))
      return true;
  return false;
}

// A name without an extension means "name.dll"; a trailing dot means no extension at all.
std::wstring WithDefaultExtension(std::wstring name) {
  if (!name.empty() && name.back() == L'.') {
    name.pop_back();
    return name;
  }
  if (!plat::HasExtension(name))
    name += L".dll";
  return name;
}

std::vector<std::wstring> SearchFolders(DWORD flags) {
  std::vector<std::wstring> folders;
  const std::wstring applicationFolder = plat::FolderOf(plat::ExecutableWindowsPath());
  const std::optional<std::wstring>& dllDirectory = DllDirectory();
  constexpr DWORD kRestrictedSearch = LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                      LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                      LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  if (flags & kRestrictedSearch) {
    if (flags & (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
      folders.push_back(applicationFolder);
    if ((flags & (LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) &&
        dllDirectory && !dllDirectory->empty())
      folders.push_back(*dllDirectory);
    if (flags & (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
      folders.push_back(plat::SystemFolder());
    return folders;
  }
  folders.push_back(applicationFolder);
  if (dllDirectory && !dllDirectory->empty())
    folders.push_back(*dllDirectory);
  folders.push_back(plat::SystemFolder());
  folders.push_back(plat::WindowsFolder());
  if (!dllDirectory)
    folders.push_back(plat::CurrentFolder());
  for (std::wstring& folder : plat::PathVariableFolders())
    folders.push_back(std::move(folder));
  return folders;
}

std::optional<std::string> LocateModule(const std::wstring& name, DWORD flags) {
  if (plat::HasFolderPart(name)) {
    std::string hostPath = plat::ToHostPath(name);
    if (plat::IsRegularFile(hostPath))
      return hostPath;
    return std::nullopt;
  }
  return plat::FindInFolders(SearchFolders(flags), name);
}

bool LooksLikeElf(const std::string& hostPath) {
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char magic[4] = {};
  ssize_t got = read(fd, magic, sizeof(magic));
  close(fd);
  return got == 4 && std::memcmp(magic,
                                 "\x7f"
                                 "ELF",
                                 4) == 0;
}

// What Windows would report for a file that exists but does not load.
DWORD LoadFailureCode(const std::string& hostPath, const char* loaderMessage) {
  if (!LooksLikeElf(hostPath))
    return ERROR_BAD_EXE_FORMAT;
  std::string message = loaderMessage != nullptr ? loaderMessage : "";
  if (message.find("undefined symbol") != std::string::npos)
    return ERROR_PROC_NOT_FOUND;
  if (message.find("cannot open shared object file") != std::string::npos)
    return ERROR_MOD_NOT_FOUND;  // a module it depends on is missing
  return ERROR_BAD_EXE_FORMAT;
}

// The symbol `name` when the module itself defines it; dlsym alone would also answer from the
// module's dependencies, which a module's export table never does.
void* OwnExport(void* handle, const char* name) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr)
    return nullptr;
  link_map* own = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr)
    return nullptr;
  return LinkMapOf(symbol) == own ? symbol : nullptr;
}

HMODULE AsModule(void* handle) {
  return static_cast<HMODULE>(handle);
}

// One more load of a module the table knows; `loaderReference` says whether the caller took a
// loader reference for it. A borrowed module becomes one that the loads own from now on.
HMODULE CountLoad(void* handle, LoadedModule* known, bool loaderReference) {
  if (known->borrowed) {
    if (!loaderReference)
      dlopen(known->loaderName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    known->borrowed = false;
    known->pinned = false;
    known->references = 1;
    return AsModule(handle);
  }
  if (loaderReference)
    dlclose(handle);
  ++known->references;
  return AsModule(handle);
}

// Records a module that dlopen just mapped (or found mapped) and gives it DLL_PROCESS_ATTACH
// unless `initialised` says that this already happened or must not happen.
HMODULE Enter(void* handle, const std::string& hostPath, const struct stat& identity,
              bool initialised, DWORD* error) {
  LoadedModule& entry = Modules()[handle];
  entry.hostPath = hostPath;
  entry.device = identity.st_dev;
  entry.inode = identity.st_ino;
  if (initialised)
    return AsModule(handle);
  auto dllMain = reinterpret_cast<PDLL_MAIN>(OwnExport(handle, "DllMain"));
  if (dllMain == nullptr)
    return AsModule(handle);
  if (!dllMain(AsModule(handle), DLL_PROCESS_ATTACH, nullptr)) {
    dllMain(AsModule(handle), DLL_PROCESS_DETACH, nullptr);
    Modules().erase(handle);
    dlclose(handle);
    ForgetUnloadedBorrowed();
    *error = ERROR_DLL_INIT_FAILED;
    return nullptr;
  }
  Find(handle)->dllMain = dllMain;
  return AsModule(handle);
}

HMODULE LoadModule(const wchar_t* fileName, DWORD flags, DWORD* error) {
  if (fileName == nullptr || fileName[0] == L'\0') {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // Loading as data or as a resource image is for reading resources, which nothing here does;
  // refusing it is safer than mapping a module without running its code.
  if (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    *error = ERROR_NOT_SUPPORTED;
    return nullptr;
  }
  const std::wstring name = WithDefaultExtension(fileName);
  std::lock_guard lock(LoaderLock());
  std::optional<std::string> located = LocateModule(name, flags);
  if (!located) {
    if (!plat::HasFolderPart(name) && IsLayerModuleName(name)) {
      void* layer = LayerModule();
      if (layer != nullptr)
        return AsModule(layer);
    }
    *error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  const std::string hostPath = plat::CanonicalHostPath(*located);
  if (void* known = FindByPath(hostPath))
    return CountLoad(known, Find(known), false);

  // A module that the process already holds by other means is already initialised.
  void* handle = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  const bool alreadyInProcess = handle != nullptr;
  if (!alreadyInProcess)
    handle = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = LoadFailureCode(hostPath, dlerror());
    return nullptr;
  }
  if (LoadedModule* known = Find(handle))  // the same object under another name
    return CountLoad(handle, known, true);
  struct stat identity {};
  stat(hostPath.c_str(), &identity);
  return Enter(handle, hostPath, identity,
               alreadyInProcess || (flags & DONT_RESOLVE_DLL_REFERENCES), error);
}

// A module of the process by file name: loaded through us, by the process itself, the executable,
// or one of the system modules that the layer stands for.
void* ModuleByName(const std::wstring& name) {
  if (plat::HasFolderPart(name)) {
    std::string hostPath = plat::CanonicalHostPath(plat::ToHostPath(name));
    if (hostPath == plat::CanonicalHostPath(plat::ExecutableHostPath()))
      return ExecutableModule();
    if (void* known = FindByPath(hostPath))
      return known;
    return AdoptLoadedObject(hostPath, hostPath);
  }
  auto matches = [&name](const std::string& hostPath) {
    std::wstring fileName(plat::FileNameOf(plat::FromUtf8(hostPath)));
    return plat::EqualsNoCase(fileName, name);
  };
  for (auto& [handle, module] : Modules())
    if (matches(module.hostPath))
      return handle;
  if (matches(plat::ExecutableHostPath()))
    return ExecutableModule();

  std::vector<std::string> loaderNames;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* names) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name);
        return 0;
      },
      &loaderNames);
  for (const std::string& loaderName : loaderNames)
    if (matches(loaderName))
      return AdoptLoadedObject(loaderName, plat::CanonicalHostPath(loaderName));
  if (IsLayerModuleName(name))
    return LayerModule();
  return nullptr;
}

template <typename Char>
DWORD CopyTruncated(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (text.size() < size) {
    text.copy(buffer, text.size());
    buffer[text.size()] = Char();
    return static_cast<DWORD>(text.size());
  }
  text.copy(buffer, size - 1);
  buffer[size - 1] = Char();
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

std::optional<std::wstring> ModuleWindowsPath(HMODULE module) {
  std::lock_guard lock(LoaderLock());
  LoadedModule* loaded = Find(module == nullptr ? ExecutableModule() : module);
  if (loaded == nullptr)
    return std::nullopt;
  return plat::ToWindowsPath(loaded->hostPath);
}

}  // namespace

namespace plat {

HMODULE LoadModuleFromDescriptor(int fd, const std::string& hostPath, DWORD* error) {
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0 || stat(hostPath.c_str(), &named) != 0 ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    *error = ERROR_FILE_NOT_FOUND;  // the name now belongs to another file, or to none
    return nullptr;
  }
  std::lock_guard lock(LoaderLock());
  const std::string canonical = CanonicalHostPath(hostPath);
  if (void* known = FindByPath(canonical)) {
    LoadedModule* module = Find(known);
    if (module->device != opened.st_dev || module->inode != opened.st_ino) {
      *error = ERROR_SHARING_VIOLATION;  // an earlier file of this name is still loaded
      return nullptr;
    }
    return CountLoad(known, module, false);
  }
  // The loader knows an object by the name it was opened by, so a descriptor number that names
  // another loaded module would find that one: step to a number that no loaded object goes by.
  std::vector<int> spares;
  int usable = fd;
  std::string link;
  for (;;) {
    link = "/proc/self/fd/" + std::to_string(usable);
    void* byName = dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (byName == nullptr)
      break;
    dlclose(byName);
    usable = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (usable < 0 || spares.size() > 64) {
      for (int spare : spares)
        close(spare);
      *error = ERROR_TOO_MANY_OPEN_FILES;
      return nullptr;
    }
    spares.push_back(usable);
  }
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int spare : fds)
        close(spare);
    }
  } closer{spares};
  // A file that is mapped already under its own name is the same object (the loader matches
  // files by identity), initialised already.
  void* handle = dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  const bool alreadyInProcess = handle != nullptr;
  if (!alreadyInProcess) {
    const NeighbourLibraries neighbours(fd, hostPath);
    handle = dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (handle == nullptr) {
    *error = LoadFailureCode(link, dlerror());
    return nullptr;
  }
  if (LoadedModule* known = Find(handle))
    return CountLoad(handle, known, true);
  return Enter(handle, canonical, opened, alreadyInProcess, error);
}

}  // namespace plat

HMODULE LoadLibraryW(LPCWSTR fileName) {
  return LoadLibraryExW(fileName, nullptr, 0);
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (fileName == nullptr)
    return LoadLibraryExW(nullptr, nullptr, 0);
  try {
    return LoadLibraryExW(plat::FromUtf8(fileName).c_str(), nullptr, 0);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD flags) {
  try {
    DWORD error = ERROR_SUCCESS;
    HMODULE module = LoadModule(fileName, flags, &error);
    if (module == nullptr)
      SetLastError(error);
    return module;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard lock(LoaderLock());
  LoadedModule* loaded = Find(module);
  if (loaded == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (loaded->pinned)
    return TRUE;
  if (--loaded->references > 0)
    return TRUE;
  if (loaded->dllMain != nullptr)
    loaded->dllMain(module, DLL_PROCESS_DETACH, nullptr);
  Modules().erase(module);
  dlclose(module);
  ForgetUnloadedBorrowed();
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // Lookups by ordinal need an export table that ELF modules do not have.
  if (procName == nullptr || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard lock(LoaderLock());
  void* handle = module == nullptr ? ExecutableModule() : module;
  if (Find(handle) == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* symbol = OwnExport(handle, procName);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  try {
    std::lock_guard lock(LoaderLock());
    if (moduleName == nullptr)
      return AsModule(ExecutableModule());
    void* handle = ModuleByName(WithDefaultExtension(moduleName));
    if (handle == nullptr)
      SetLastError(ERROR_MOD_NOT_FOUND);
    return AsModule(handle);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName == nullptr)
    return GetModuleHandleW(nullptr);
  try {
    return GetModuleHandleW(plat::FromUtf8(moduleName).c_str());
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *module = nullptr;
  if ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
      (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    std::lock_guard lock(LoaderLock());
    void* handle = nullptr;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
      handle = ModuleContaining(moduleName);
    else if (moduleName == nullptr)
      handle = ExecutableModule();
    else
      handle = ModuleByName(WithDefaultExtension(moduleName));
    LoadedModule* loaded = handle == nullptr ? nullptr : Find(handle);
    if (loaded == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    // A counted or pinned handle must stay valid: the table takes a loader reference of its own.
    if (loaded->borrowed && !(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
      dlopen(loaded->loaderName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
      loaded->borrowed = false;
    }
    if (flags & GET_MODULE_HANDLE_EX_FLAG_PIN)
      loaded->pinned = true;
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))
      ++loaded->references;
    *module = AsModule(handle);
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  try {
    std::optional<std::wstring> path = ModuleWindowsPath(module);
    if (!path) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    return CopyTruncated(*path, fileName, size);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  try {
    std::optional<std::wstring> path = ModuleWindowsPath(module);
    if (!path) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    return CopyTruncated(plat::ToUtf8(*path), fileName, size);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

BOOL SetDllDirectoryW(LPCWSTR path) {
  try {
    std::lock_guard lock(LoaderLock());
    if (path == nullptr)
      DllDirectory().reset();
    else
      DllDirectory() = std::wstring(path);
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
