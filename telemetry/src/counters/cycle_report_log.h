// The period counters' one process-wide log function: bound by Start to a plug-in object, so that
// every line of the counters reaches that object's host log prefixed with its tag.
#pragma once

#include <cstdint>

using CycleReportLogFunction = void (*)(void* context, uint32_t level, const wchar_t* tag,
                                        const wchar_t* text);

void BindCycleReportLog(CycleReportLogFunction function, void* context);
// Unbinds only when `context` is the bound one, so an object going away never cuts off another's.
void UnbindCycleReportLog(void* context);
// Formats into at most 1,024 wide characters (longer text is cut); nothing when none is bound.
void CycleReportLog(uint32_t level, const wchar_t* tag, const wchar_t* format, ...);
