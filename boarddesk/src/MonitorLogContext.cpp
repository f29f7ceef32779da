/*
 * Keeps one process-wide log target behind a mutex: SetMonitorLogContext replaces its three parts
 * together, and MonitorLog formats a line and passes it to the callback.
 */
#include "MonitorLogContext.h"

#include <cstdarg>
#include <mutex>
#include <string>

#include "win32.h"

namespace boarddesk {
namespace {

struct Context {
  std::mutex mutex;
  ZHFLogCallback callback = nullptr;
  void* context = nullptr;
  IZHFLibrary* plugin = nullptr;
};

Context& Current() {
  static Context current;
  return current;
}

}  // namespace

void SetMonitorLogContext(ZHFLogCallback callback, void* context, IZHFLibrary* plugin) {
  Context& current = Current();
  std::lock_guard lock(current.mutex);
  current.callback = callback;
  current.context = context;
  current.plugin = plugin;
}

void MonitorLog(uint32_t level, const wchar_t* format, ...) {
  Context& current = Current();
  // Held until the callback returns, so the target cannot change during a call; the callback must
  // therefore not call MonitorLog or SetMonitorLogContext itself.
  std::unique_lock lock(current.mutex);
  if (current.callback == nullptr)
    return;
  std::wstring text;
  va_list args;
  va_start(args, format);
  const bool formatted = plat::FormatWide(&text, format, args);
  va_end(args);
  if (formatted)
    current.callback(current.context, current.plugin, level, L"%s", text.c_str());
}

}  // namespace boarddesk
