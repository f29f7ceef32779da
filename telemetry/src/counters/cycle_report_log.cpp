#include "cycle_report_log.h"

#include <cstdarg>
#include <mutex>

#include "win32/format.h"

namespace {

std::mutex g_lock;
CycleReportLogFunction g_function = nullptr;
void* g_context = nullptr;

}  // namespace

void BindCycleReportLog(CycleReportLogFunction function, void* context) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_function = function;
  g_context = context;
}

void UnbindCycleReportLog(void* context) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_context == context) {
    g_function = nullptr;
    g_context = nullptr;
  }
}

void CycleReportLog(uint32_t level, const wchar_t* tag, const wchar_t* format, ...) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_function == nullptr || format == nullptr)
    return;
  wchar_t text[1024] = {0};
  va_list arguments;
  va_start(arguments, format);
  _vsnwprintf_s(text, 1024, _TRUNCATE, format, arguments);
  va_end(arguments);
  g_function(g_context, level, tag != nullptr ? tag : L"", text);
}
