// BrisvelSkarn.Toolkit.dll: the suite's crash-handler toolkit, linked at load time by the usage
// plug-in. Here it records which thread asked for handlers and for what task.
#include <string>

#include "call_recorder.h"
#include "kovo/export.h"
#include "plat/text.h"
#include "win32.h"

KOVO_EXPORT_C void SetThreadCrashHandlers(const GUID& pluginId, const wchar_t* pluginName,
                                          const wchar_t* taskName) {
  try {
    wchar_t id[64] = {0};
    StringFromGUID2(pluginId, id, 64);
    recorder::Record("BrisvelSkarn.Toolkit",
                     {{"call", "SetThreadCrashHandlers"},
                      {"pluginId", plat::ToUtf8(id)},
                      {"pluginName", pluginName != nullptr ? plat::ToUtf8(pluginName) : ""},
                      {"taskName", taskName != nullptr ? plat::ToUtf8(taskName) : ""},
                      {"thread", static_cast<unsigned>(GetCurrentThreadId())}});
  } catch (...) {
  }
}
