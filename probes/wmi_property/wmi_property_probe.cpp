// One library of the WMI property probe family. The build compiles this file once per member,
// naming the library, its export, the WMI class and the property (wmi_property.cmake).
#include "kovo/export.h"
#include "kvlog/deliverable_logger.h"
#include "probes/bounded_text.h"
#include "probes/wmi_property.h"

#define KV_WIDE_TEXT(token) KV_WIDE_TEXT_OF(token)
#define KV_WIDE_TEXT_OF(token) L## #token
#define KV_NARROW_TEXT(token) KV_NARROW_TEXT_OF(token)
#define KV_NARROW_TEXT_OF(token) #token

KVLOG_DELIVERABLE_SETTINGS(kvlog::ProbeLogSettings(KV_WIDE_TEXT(KV_PROBE_LIBRARY)));

KOVO_EXPORT_C const char* KV_PROBE_EXPORT(char* buffer) {
  try {
    static const probes::WmiPropertyQuery query{KV_NARROW_TEXT(KV_PROBE_EXPORT),
                                                L"SELECT * FROM " KV_WIDE_TEXT(KV_PROBE_CLASS),
                                                KV_WIDE_TEXT(KV_PROBE_PROPERTY)};
    return probes::RunWmiPropertyProbe(query, buffer, probes::kNarrowTextBytes);
  } catch (...) {
    return nullptr;
  }
}
