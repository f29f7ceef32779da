// "DoSmartTune": SmartTuneLib's automatic-tuning items, and the client that reaches its exports.
// SmartTuneLib stays loaded from its first initialisation on, so its caches and its opened I/O
// driver serve every later request.
#include <exception>
#include <string>

#include "BoardDesk.h"
#include "PluginPaths.h"
#include "ProcessUtilities.h"
#include "frame/ansi_text.h"
#include "frame/signer_check.h"
#include "frame/signer_checked_file.h"
#include "win32.h"

namespace {

// Returned only when the library has no path or fails the first signature check; a failed
// operation is reported in the response or the log instead.
constexpr HRESULT kSmartTuneFailed = 1;

// What the free functions below need to write to the plug-in's log, as they have no plug-in object
// at hand.
struct LogContext {
  ZHFLogCallback callback = nullptr;
  void* context = nullptr;
  IZHFLibrary* plugin = nullptr;
};

// One instance serves all requests; DoSmartTune refills it at its start, before any function that
// logs through it runs.
LogContext& Context() {
  static LogContext context;
  return context;
}

// Without a callback nothing is formatted, so the calls cost little when logging is off.
void HandlerLog(uint32_t level, const wchar_t* format, ...) {
  const LogContext& log = Context();
  if (log.callback == nullptr)
    return;
  std::wstring text;
  va_list args;
  va_start(args, format);
  const bool formatted = plat::FormatWide(&text, format, args);
  va_end(args);
  // The finished text is passed as an argument and not as the format, so a percent sign in a path
  // or an error text is not read as a placeholder.
  if (formatted)
    log.callback(log.context, log.plugin, level, L"%s", text.c_str());
}

const wchar_t* TrueFalse(bool value) {
  return value ? L"true" : L"false";
}

namespace SmartTuneHandler {

// The library checked and loaded as one step, so a file put in its place is never loaded.
HMODULE getDllInstance() {
  try {
    const std::wstring path = boarddesk::PluginFile(L"SmartTuneLib.dll");
    HandlerLog(4, L"[BoardDesk][SmartTuneHandler][getDllInstance], Dll Path: %ls", path.c_str());
    HMODULE module = SignerCheckedFile(path).Load();
    HandlerLog(4, L"[BoardDesk][SmartTuneHandler][getDllInstance], After load SmartTune dll");
    HandlerLog(4, L"[BoardDesk][SmartTuneHandler][getDllInstance], GetLastError=%lx",
               GetLastError());
    return module;
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Binds `name` and calls it through `call`; frees the library afterwards unless `keep`.
template <typename Function, typename Call>
bool Wrapper(const char* name, const wchar_t* missingText, bool keep, Call call) {
  const std::wstring wideName = plat::FromUtf8(name);
  try {
    HMODULE module = getDllInstance();
    if (module == nullptr) {
      // The text is used as a format and must hold exactly one placeholder, %lx, for the last
      // error.
      HandlerLog(4, missingText, GetLastError());
      return false;
    }
    bool result = false;
    HandlerLog(5, L"[BoardDesk][SmartTuneHandler][%s], before GetProcAddress()", wideName.c_str());
    const auto function = ProcAs<Function>(GetProcAddress(module, name));
    HandlerLog(5, L"[BoardDesk][SmartTuneHandler][%s], After GetProcAddress()", wideName.c_str());
    // A missing export leaves the result false, and the function goes on so that the library is
    // still released below.
    if (function == nullptr)
      HandlerLog(4, L"[BoardDesk][SmartTuneHandler][%s], Dll get function fail = %hs",
                 wideName.c_str(), name);
    else
      result = call(function);
    HandlerLog(4, L"[BoardDesk][SmartTuneHandler][%s], function = %hs,  result = %ls",
               wideName.c_str(), name, TrueFalse(result));
    // Each call loads the library for itself and gives back only its own reference. With the one
    // kept by initialize, getItem raises the count from 1 to 2 and drops it to 1 again, so the
    // library and its state stay in place between the calls.
    if (!keep)
      FreeLibrary(module);
    return result;
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    HandlerLog(4, L"[BoardDesk][SmartTuneHandler][%s], fail = %ls", wideName.c_str(),
               message.c_str());
    return false;
  }
}

using NoArgumentFunction = bool (*)();
using TypeFunction = bool (*)(int32_t);
using ItemFunction = bool (*)(int32_t, int32_t*);

// The one call that keeps its reference, so what the library sets up here is still there for the
// operation that follows and for later requests.
bool initialize() {
  return Wrapper<NoArgumentFunction>(
      "initialize",
      L"[BoardDesk][SmartTuneHandler][initialize], Dll 'pLib' null or false, GetLastError=%lx",
      true, [](NoArgumentFunction f) { return f(); });
}

// GetProcAddress matches export names exactly, so the text must keep this spelling.
bool isSupoortAIFunction(int32_t type) {
  return Wrapper<TypeFunction>("isSupoortAIFunction",
                               L"[BoardDesk][SmartTuneHandler][isSupoortAIFunction], Dll 'pLib' "
                               L"null or false, , GetLastError=%lx",
                               false, [type](TypeFunction f) { return f(type); });
}

bool getItem(int32_t type, int32_t* value) {
  return Wrapper<ItemFunction>(
      "getItem",
      L"[BoardDesk][SmartTuneHandler][getItem], Dll 'pLib' null or false, GetLastError=%lx", false,
      [type, value](ItemFunction f) { return f(type, value); });
}

bool setItem(int32_t type, int32_t* value) {
  return Wrapper<ItemFunction>(
      "setItem",
      L"[BoardDesk][SmartTuneHandler][setItem], Dll 'pLib' null or false, GetLastError=%lx", false,
      [type, value](ItemFunction f) { return f(type, value); });
}

// Releases only the reference that this call took, so the library remains loaded after it.
bool unInitialize() {
  return Wrapper<NoArgumentFunction>(
      "unInitialize",
      L"[BoardDesk][SmartTuneHandler][unInitialize], Dll 'pLib' false, GetLastError=%lx", false,
      [](NoArgumentFunction f) { return f(); });
}

// initialize, the operation, unInitialize (also when initialize failed).
template <typename Operation>
bool Run(const wchar_t* name, Operation operation) {
  // The result becomes true only if both the initialisation and the operation succeed; after a
  // failed initialisation the operation is not called.
  bool result = false;
  try {
    result = initialize();
    if (!result)
      HandlerLog(4, L"[BoardDesk][SmartTuneHandler][%s], initialize fail", name);
    else
      result = operation();
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    HandlerLog(4, L"[BoardDesk][SmartTuneHandler][%s], fail = %ls", name, message.c_str());
    result = false;
  }
  // Placed after the try block so that it is reached after a failure or an exception as well. Its
  // own result is dropped, so a failed clean-up does not change the answer.
  unInitialize();
  return result;
}

bool checkIsSupportAIFunction(int32_t type) {
  const bool result =
      Run(L"checkIsSupportAIFunction", [type] { return isSupoortAIFunction(type); });
  HandlerLog(4,
             L"[BoardDesk][SmartTuneHandler][checkIsSupportAIFunction], type = %d, bResult = %ls",
             type, TrueFalse(result));
  return result;
}

// The value is read again for the log, so the pointer must not be null.
bool setItemSetting(int32_t type, int32_t* value) {
  const bool result = Run(L"setItemSetting", [type, value] { return setItem(type, value); });
  HandlerLog(4,
             L"[BoardDesk][SmartTuneHandler][setItemSetting], bResult = %ls, type = %d, item = %d",
             TrueFalse(result), type, *value);
  return result;
}

// The value is logged after a failure too, so it must be set before the call: unless the library
// writes to it, it still holds what the caller put there.
bool getItemSetting(int32_t type, int32_t* value) {
  const bool result = Run(L"getItemSetting", [type, value] { return getItem(type, value); });
  HandlerLog(4,
             L"[BoardDesk][SmartTuneHandler][getItemSetting], bResult = %ls, type = %d, item = %d",
             TrueFalse(result), type, *value);
  return result;
}

}  // namespace SmartTuneHandler

}  // namespace

HRESULT BoardDesk::DoSmartTune(IZHFLibrary* caller, KovoValueSet* request, KovoValueSet* response) {
  Context() = {m_log.function, m_log.context, this};
  try {
    request->GetWString("mainCommand");
    request->GetWString("serviceID");
    const std::wstring subCommand = request->GetWString("subCommand");
    const std::string command = AnsiOfWide(subCommand);
    const int32_t itemType = request->GetInt("itemType");
    const ZHFValue* sentValue = request->GetValue("itemValue");
    const bool valueIsNumber = sentValue != nullptr && sentValue->GetType() == ZHFValueType::Int;
    int32_t itemValue = request->GetInt("itemValue");
    const std::wstring library = boarddesk::PluginFile(L"SmartTuneLib.dll");
    if (library.empty() || !IsKOVOSignature(library.c_str())) {
      Log(2, L"[BOARDDESK][DoSmartTune] SmartTune IsKOVOSignature ERROR");
      return kSmartTuneFailed;
    }
    Log(4,
        L"[BOARDDESK][DoSmartTune]  [SmartTune], functionType = %ls, itemType= %d, itemValue= %d",
        subCommand.c_str(), itemType, itemValue);
    if (command == "CheckSupport") {
      Log(4, L"[BOARDDESK][DoSmartTune] Star checkIsSupportAIFunction command");
      const bool result = SmartTuneHandler::checkIsSupportAIFunction(itemType);
      Log(4, L"[BOARDDESK][DoSmartTune] === END checkIsSupportAIFunction command, , result: %ls",
          TrueFalse(result));
      response->SetBool("result", result);
    } else if (command == "SetItem") {
      LogCaller(caller, L"DoSmartTune");
      // A value that is missing or sent as another type would reach the BIOS as 0: a malformed
      // request must change no tuning item.
      if (!valueIsNumber) {
        Log(2, L"[BOARDDESK][DoSmartTune] SetItem without an Int itemValue, nothing written");
        response->SetBool("result", false);
        return kSmartTuneFailed;
      }
      Log(4, L"[BOARDDESK][DoSmartTune] Star setItemSetting command");
      const bool result = SmartTuneHandler::setItemSetting(itemType, &itemValue);
      Log(4, L"[BOARDDESK][DoSmartTune] === END setItemSetting command, , result: %ls",
          TrueFalse(result));
      response->SetBool("result", result);
    } else if (command == "GetItem") {
      Log(4, L"[BOARDDESK][DoSmartTune] Star getItemSetting command");
      const bool result = SmartTuneHandler::getItemSetting(itemType, &itemValue);
      Log(4, L"[BOARDDESK][DoSmartTune] === END getItemSetting command, , result: %ls",
          TrueFalse(result));
      response->SetInt("itemValue", itemValue);
    } else if (command == "Reboot") {
      LogCaller(caller, L"DoSmartTune");
      Log(4, L"[BOARDDESK][DoSmartTune]  [Reboot], Before reboot command");
      const bool accepted = boarddesk::RebootSystem();
      Log(4, L"[BOARDDESK][DoSmartTune]  [Reboot], === END reboot command, result = %d",
          accepted ? 1 : 0);
    }
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L"[BOARDDESK][DoSmartTune] error = %ls", message.c_str());
  }
  return 0;
}
