/*
 * Takes one event provider through registration, writes, the end of its session and
 * unregistration. The callback notes what it is told in a Seen object, and the line count of the
 * trace file shows which writes were kept. The session is enabled before the provider registers,
 * so the first notice must come from registration itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "plat/trace_session.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

constexpr GUID kProvider = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Seen {
  std::atomic<int> calls{0};
  std::atomic<int> enabledLevel{-1};
};

void WINAPI OnEnable(const GUID*, ULONG isEnabled, UCHAR level, ULONGLONG, ULONGLONG,
                     PEVENT_FILTER_DESCRIPTOR, PVOID context) {
  auto* seen = static_cast<Seen*>(context);
  // -1 stands for disabled, since a level is never negative.
  seen->enabledLevel = isEnabled == EVENT_CONTROL_CODE_ENABLE_PROVIDER ? level : -1;
  ++seen->calls;
}

ULONG WriteText(REGHANDLE handle, UCHAR level, const std::string& payload) {
  EVENT_DESCRIPTOR descriptor{};
  descriptor.Level = level;
  EVENT_DATA_DESCRIPTOR data{};
  // The descriptor holds only the address, so `payload` must live until the write returns.
  data.Ptr = reinterpret_cast<uintptr_t>(payload.data());
  data.Size = static_cast<ULONG>(payload.size());
  return EventWriteTransfer(handle, &descriptor, nullptr, nullptr, 1, &data);
}

size_t TraceLines() {
  std::ifstream in(plat::TraceFilePath(kProvider));
  size_t lines = 0;
  std::string line;
  while (std::getline(in, line))
    ++lines;
  return lines;
}

TEST(EventProviderTest, CallbacksFollowSessionsAndEndWithUnregistration) {
  plat::testing::TempMachine machine;
  ASSERT_TRUE(plat::EnableTraceSession(kProvider, 3));
  Seen seen;
  REGHANDLE handle = 0;
  ASSERT_EQ(EventRegister(&kProvider, OnEnable, &seen, &handle), ERROR_SUCCESS);
  EXPECT_EQ(seen.enabledLevel, 3) << "a session that already listens is told at once";
  EXPECT_EQ(WriteText(handle, 3, "abc"), ERROR_SUCCESS);
  EXPECT_EQ(WriteText(handle, 4, "above the level"), ERROR_SUCCESS);
  // An event is limited to 64 KB, so this one fails, whereas the write above the session's level
  // is dropped but reports success.
  EXPECT_EQ(WriteText(handle, 3, std::string(70000, 'x')), ERROR_ARITHMETIC_OVERFLOW);
  EXPECT_EQ(TraceLines(), 1u);

  ASSERT_TRUE(plat::DisableTraceSession(kProvider));
  EXPECT_EQ(seen.enabledLevel, -1);
  EXPECT_EQ(WriteText(handle, 1, "nobody listens"), ERROR_SUCCESS);
  EXPECT_EQ(TraceLines(), 1u);

  ASSERT_EQ(EventUnregister(handle), ERROR_SUCCESS);
  // Taken after unregistering, so enabling a session again must leave it unchanged.
  const int calls = seen.calls;
  plat::EnableTraceSession(kProvider, 5);
  EXPECT_EQ(seen.calls, calls);
  EXPECT_EQ(EventUnregister(handle), static_cast<ULONG>(ERROR_INVALID_HANDLE));
}

}  // namespace
