// Event tracing for providers: a provider registers, learns through its enable callback whether a
// trace session of the machine listens and at which level, and writes self-describing events.
// Sessions live in <root>/trace/sessions/ (plat/trace_session.h starts and stops them, from this
// or any other process of the machine); the events of an enabled provider go, one JSON line each,
// to <root>/trace/<provider GUID>.jsonl.
#pragma once

#include "win32/types.h"

typedef ULONGLONG REGHANDLE;
typedef REGHANDLE* PREGHANDLE;

typedef struct _EVENT_DESCRIPTOR {
  USHORT Id;
  UCHAR Version;
  UCHAR Channel;
  UCHAR Level;
  UCHAR Opcode;
  USHORT Task;
  ULONGLONG Keyword;
} EVENT_DESCRIPTOR, *PEVENT_DESCRIPTOR;
typedef const EVENT_DESCRIPTOR* PCEVENT_DESCRIPTOR;

#define EVENT_DATA_DESCRIPTOR_TYPE_NONE 0
#define EVENT_DATA_DESCRIPTOR_TYPE_EVENT_METADATA 1
#define EVENT_DATA_DESCRIPTOR_TYPE_PROVIDER_METADATA 2

typedef struct _EVENT_DATA_DESCRIPTOR {
  ULONGLONG Ptr;
  ULONG Size;
  union {
    ULONG Reserved;
    struct {
      UCHAR Type;
      UCHAR Reserved1;
      USHORT Reserved2;
    };
  };
} EVENT_DATA_DESCRIPTOR, *PEVENT_DATA_DESCRIPTOR;

typedef struct _EVENT_FILTER_DESCRIPTOR {
  ULONGLONG Ptr;
  ULONG Size;
  ULONG Type;
} EVENT_FILTER_DESCRIPTOR, *PEVENT_FILTER_DESCRIPTOR;

#define EVENT_CONTROL_CODE_DISABLE_PROVIDER 0
#define EVENT_CONTROL_CODE_ENABLE_PROVIDER 1
#define EVENT_CONTROL_CODE_CAPTURE_STATE 2

typedef void(WINAPI* PENABLECALLBACK)(const GUID* sourceId, ULONG isEnabled, UCHAR level,
                                      ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                                      PEVENT_FILTER_DESCRIPTOR filterData, PVOID callbackContext);

typedef enum _EVENT_INFO_CLASS {
  EventProviderBinaryTrackInfo = 0,
  EventProviderSetReserved1 = 1,
  EventProviderSetTraits = 2,
  EventProviderUseDescriptorType = 3,
  MaxEventInfo = 4
} EVENT_INFO_CLASS;

// Self-describing field types of event metadata (the in-type byte of a field).
#define TRACE_FIELD_IN_UNICODESTRING 1
#define TRACE_FIELD_IN_ANSISTRING 2
#define TRACE_FIELD_IN_INT32 7
#define TRACE_FIELD_IN_UINT32 8
#define TRACE_FIELD_IN_INT64 9
#define TRACE_FIELD_IN_UINT64 10
#define TRACE_FIELD_CHAIN_FLAG 0x80

#define ERROR_ARITHMETIC_OVERFLOW 534L

// The callback runs once during the call when a session already listens, and later on a thread
// of the layer whenever a session starts, changes or stops.
KOVO_EXPORT_C ULONG EventRegister(const GUID* providerId, PENABLECALLBACK enableCallback,
                                  PVOID callbackContext, PREGHANDLE regHandle);
// No callback runs once this returns.
KOVO_EXPORT_C ULONG EventUnregister(REGHANDLE regHandle);
KOVO_EXPORT_C ULONG EventSetInformation(REGHANDLE regHandle, EVENT_INFO_CLASS informationClass,
                                        PVOID eventInformation, ULONG informationLength);
// An event larger than 65,535 bytes of data is dropped with ERROR_ARITHMETIC_OVERFLOW.
KOVO_EXPORT_C ULONG EventWriteTransfer(REGHANDLE regHandle, PCEVENT_DESCRIPTOR descriptor,
                                       const GUID* activityId, const GUID* relatedActivityId,
                                       ULONG userDataCount, PEVENT_DATA_DESCRIPTOR userData);
KOVO_EXPORT_C BOOLEAN EventEnabled(REGHANDLE regHandle, PCEVENT_DESCRIPTOR descriptor);
