/*
 * Looks an export up by name in a constant table that pairs each name with a call shape, calls it
 * through that shape and prints what came back. CallExport does the lookup, and its switch picks
 * the helper that prepares the buffers, makes the call and then prints; the one shape with neither
 * arguments nor result is called in the switch itself. The main text goes into a GuardedBuffer,
 * which can tell afterwards how many bytes changed and whether the guard behind it was hit.
 * Nothing but a cast ties a function to its shape, so a table entry must match the export's real
 * signature.
 */
#include "export_calls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plat/text.h"

namespace kvprobe {

namespace {

// These are counts of elements, not bytes. kNarrowText and kWideOutput serve twice: as the text
// size when no SIZE is given, and as the callers' size from which the guard is worked out even
// when SIZE is given.
constexpr size_t kNarrowText = 100;
constexpr size_t kWideOutput = 512;
// Bounds the row tables and also clamps the counts that exports report, so the vectors and the
// clamps have to change together.
constexpr size_t kRows = 100;
constexpr size_t kRowChars = 100;
constexpr size_t kNameChars = 128;
// Must not drop below kRows: CallVideoMemory reads total[k] for k up to kRows - 1.
constexpr size_t kTotals = 128;
// A fill of the same value does no harm, since the guard and the buffer are checked over separate
// byte ranges.
constexpr unsigned char kGuardByte = 0xA5;

// An export found by name, called through the shape kvprobe knows it by.
template <typename Function>
Function As(FARPROC function) {
  // The step through void* keeps the compiler from warning about a cast between unlike function
  // types. The signature itself is not checked at all.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(function));
}

// A caller buffer of `count` elements followed by a guard at least as large as the callers'
// buffer, so an export that writes past the buffer is seen, not crashed into.
template <typename T>
class GuardedBuffer {
 public:
  // The guard takes the callers' size in bytes but at least 256. For a narrow text with SIZE 10,
  // that is 10 buffer bytes and max(100, 256) = 256 guard bytes, so an export that assumes the
  // usual 100 bytes still writes inside this allocation.
  GuardedBuffer(size_t count, size_t callersCount, unsigned char fill)
      : count_(count), guard_(std::max<size_t>(callersCount * sizeof(T), 256)), fill_(fill) {
    // The whole block gets the guard byte first, then the fill goes over the leading part alone;
    // in the other order the fill would be lost.
    bytes_.assign(count_ * sizeof(T) + guard_, kGuardByte);
    std::memset(bytes_.data(), fill_, count_ * sizeof(T));
  }
  T* data() { return reinterpret_cast<T*>(bytes_.data()); }
  size_t count() const { return count_; }
  bool GuardIntact() const {
    return std::all_of(bytes_.begin() + static_cast<ptrdiff_t>(count_ * sizeof(T)), bytes_.end(),
                       [](unsigned char b) { return b == kGuardByte; });
  }
  // Counts bytes that differ from the fill, so a written byte equal to the fill does not show.
  // When "2024" and its terminator are written, a fill of 0 gives 4 and a fill of 0xCC gives 5.
  size_t ChangedBytes() const {
    return static_cast<size_t>(
        std::count_if(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(count_ * sizeof(T)),
                      [this](unsigned char b) { return b != fill_; }));
  }

 private:
  size_t count_;
  size_t guard_;
  unsigned char fill_;
  std::vector<unsigned char> bytes_;
};

void Line(const char* name, const std::string& value) {
  std::printf("%s=%s\n", name, value.c_str());
}

// Stops at the terminator or at `capacity`, whichever comes first. Callers pass the buffer's
// count, so a text left unterminated ends before the guard: an untouched 4-byte buffer filled with
// 0x41 prints as AAAA.
std::string NarrowText(const char* text, size_t capacity) {
  return std::string(text, strnlen(text, capacity));
}

// `capacity` counts wchar_t units, not bytes, and bounds the scan when no terminator was written.
std::string WideText(const wchar_t* text, size_t capacity) {
  size_t length = 0;
  while (length < capacity && text[length] != L'\0')
    ++length;
  return plat::ToUtf8(std::wstring_view(text, length));
}

template <typename T>
void BufferLines(const GuardedBuffer<T>& buffer) {
  Line("changed", std::to_string(buffer.ChangedBytes()));
  Line("guard", buffer.GuardIntact() ? "intact" : "overwritten");
}

// Joins with commas and no spaces, as in 3,0,7; a count of 0 gives an empty text. `count` must not
// exceed the array, so callers clamp what the export reported.
std::string IntList(const int* values, size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i)
    list += (i ? "," : "") + std::to_string(values[i]);
  return list;
}

// Rows of a USB or adapter table, printed while they hold text.
void RowLines(const char* name, const wchar_t* rows, size_t rowChars, size_t rowCount) {
  for (size_t k = 0; k < rowCount; ++k) {
    const wchar_t* row = rows + k * rowChars;
    // An empty row is skipped and does not end the scan, so a row after a gap is still printed,
    // under its own index.
    if (row[0] == L'\0')
      continue;
    std::printf("%s[%zu]=%s\n", name, k, WideText(row, rowChars).c_str());
  }
}

size_t NarrowSize(const CallOptions& options) {
  return options.size != 0 ? options.size : kNarrowText;
}
// SIZE is in bytes, while the buffer counts UTF-16 units: 7 gives 3 units, and 1 is raised from 0
// to 1 so that the buffer has an element.
size_t WideSize(const CallOptions& options) {
  return options.size != 0 ? std::max<size_t>(options.size / 2, 1) : kWideOutput;
}

// const char* f(char*): the WMI property probes, which answer their buffer or null.
void CallNarrowText(FARPROC function, const CallOptions& options) {
  GuardedBuffer<char> text(NarrowSize(options), kNarrowText, options.fill);
  auto export_ = As<const char* (*)(char*)>(function);
  const char* result = export_(text.data());
  // The returned pointer is only compared, never read; the text printed next comes from the buffer
  // even when the result is "other".
  Line("result", result == nullptr ? "null" : result == text.data() ? "buffer" : "other");
  Line("text", NarrowText(text.data(), text.count()));
  BufferLines(text);
}

// void f(char*): PanelHwInfo's text facts.
void CallNarrowTextVoid(FARPROC function, const CallOptions& options) {
  GuardedBuffer<char> text(NarrowSize(options), kNarrowText, options.fill);
  As<void (*)(char*)>(function)(text.data());
  Line("result", "none");
  Line("text", NarrowText(text.data(), text.count()));
  BufferLines(text);
}

// int f(char*): PanelHwInfo's memory facts, which answer a status with the text.
void CallNarrowTextStatus(FARPROC function, const CallOptions& options) {
  GuardedBuffer<char> text(NarrowSize(options), kNarrowText, options.fill);
  int result = As<int (*)(char*)>(function)(text.data());
  Line("result", std::to_string(result));
  Line("text", NarrowText(text.data(), text.count()));
  BufferLines(text);
}

// uint32_t f(): a number fact; its text is the number.
void CallNumber(FARPROC function) {
  uint32_t result = As<uint32_t (*)()>(function)();
  Line("result", std::to_string(result));
  Line("text", std::to_string(result));
}

// char* f(): takes no buffer and returns a heap block that the caller must free, so there are no
// "changed" or "guard" lines.
void CallDiskCapacity(FARPROC function) {
  auto export_ = As<char* (*)()>(function);
  char* block = export_();
  Line("result", block == nullptr ? "null" : "block");
  // A null block gives an empty text without being read; otherwise at most 256 bytes are read in
  // search of the terminator.
  Line("text", block == nullptr ? std::string() : NarrowText(block, 256));
  std::free(block);
}

// void f(wchar_t*): the text buffer is the sole output, sized through WideSize.
void CallNicInfo(FARPROC function, const CallOptions& options) {
  GuardedBuffer<wchar_t> text(WideSize(options), kWideOutput, options.fill);
  As<void (*)(wchar_t*)>(function)(text.data());
  Line("result", "none");
  Line("text", WideText(text.data(), text.count()));
  BufferLines(text);
}

// void f(char*, int*, int*): a text, an array of kRows codes and the number of codes. SIZE and the
// fill apply to the text alone; the codes start at zero.
void CallDiskMedia(FARPROC function, const CallOptions& options) {
  GuardedBuffer<char> text(NarrowSize(options), kNarrowText, options.fill);
  std::vector<int> codes(kRows, 0);
  int count = 0;
  As<void (*)(char*, int*, int*)>(function)(text.data(), codes.data(), &count);
  Line("result", "none");
  Line("text", NarrowText(text.data(), text.count()));
  // The count is printed as reported, while the list uses it clamped to 0..kRows: a count of 250
  // prints as 250 with 100 codes, and -1 prints as -1 with an empty list.
  Line("count", std::to_string(count));
  Line("codes", IntList(codes.data(), static_cast<size_t>(std::clamp(count, 0, int(kRows)))));
  BufferLines(text);
}

// Fills parallel arrays in which index k means the same adapter throughout. The names are one flat
// block of kRows rows of kNameChars units, so adapter 2 starts at element 256.
void CallVideoMemory(FARPROC function, const CallOptions& options) {
  std::vector<wchar_t> names(kRows * kNameChars, L'\0');
  GuardedBuffer<char> text(NarrowSize(options), kNarrowText, options.fill);
  std::vector<int> total(kTotals, 0), dedicated(kRows, 0), shared(kRows, 0);
  int count = 0;
  using Export = void (*)(wchar_t(*)[kNameChars], char*, int*, int*, int*, int*);
  As<Export>(function)(reinterpret_cast<wchar_t(*)[kNameChars]>(names.data()), text.data(),
                       total.data(), dedicated.data(), shared.data(), &count);
  Line("result", "none");
  Line("text", NarrowText(text.data(), text.count()));
  Line("count", std::to_string(count));
  const size_t shown = static_cast<size_t>(std::clamp(count, 0, int(kRows)));
  for (size_t k = 0; k < shown; ++k)
    std::printf("adapter[%zu]=%s total=%d dedicated=%d shared=%d\n", k,
                WideText(&names[k * kNameChars], kNameChars).c_str(), total[k], dedicated[k],
                shared[k]);
  BufferLines(text);
}

using Rows = wchar_t (*)[kRowChars];

// Storage that the three USB calls share: up to three tables of kRows rows of kRowChars units, an
// index list and two counts. All of it starts at zero, so a row the export leaves alone reads as
// empty and RowLines skips it.
struct UsbTables {
  std::vector<wchar_t> first = std::vector<wchar_t>(kRows * kRowChars, L'\0');
  std::vector<wchar_t> second = std::vector<wchar_t>(kRows * kRowChars, L'\0');
  std::vector<wchar_t> third = std::vector<wchar_t>(kRows * kRowChars, L'\0');
  std::vector<int> indexes = std::vector<int>(kRows, 0);
  int count = 0;
  int indexCount = 0;
  // Views the flat vector as an array of rows without copying; row 3 starts at element 300. The
  // pointer holds as long as the vector is not resized.
  Rows Table(std::vector<wchar_t>& rows) { return reinterpret_cast<Rows>(rows.data()); }
};

// Prints the part common to the USB shapes. The index list is bounded by indexCount, not by count,
// which is printed but limits nothing; the rows are left to the callers.
void UsbLines(UsbTables& tables, GuardedBuffer<wchar_t>& output) {
  Line("result", "none");
  Line("text", WideText(output.data(), output.count()));
  Line("count", std::to_string(tables.count));
  Line("indexes", IntList(tables.indexes.data(),
                          static_cast<size_t>(std::clamp(tables.indexCount, 0, int(kRows)))));
  BufferLines(output);
}

// Here the third table comes after the counts in the argument list, whereas CallUsbDescription
// passes all three tables first.
void CallUsbPidVid(FARPROC function, const CallOptions& options) {
  UsbTables tables;
  GuardedBuffer<wchar_t> output(WideSize(options), kWideOutput, options.fill);
  using Export = void (*)(Rows, Rows, int*, int*, int*, Rows, wchar_t*);
  As<Export>(function)(tables.Table(tables.first), tables.Table(tables.second), &tables.count,
                       tables.indexes.data(), &tables.indexCount, tables.Table(tables.third),
                       output.data());
  UsbLines(tables, output);
  RowLines("pid", tables.first.data(), kRowChars, kRows);
  RowLines("vid", tables.second.data(), kRowChars, kRows);
  RowLines("pair", tables.third.data(), kRowChars, kRows);
}

void CallUsbManufacturer(FARPROC function, const CallOptions& options) {
  UsbTables tables;
  GuardedBuffer<wchar_t> output(WideSize(options), kWideOutput, options.fill);
  using Export = void (*)(Rows, int*, int*, int*, wchar_t*);
  As<Export>(function)(tables.Table(tables.first), &tables.count, tables.indexes.data(),
                       &tables.indexCount, output.data());
  UsbLines(tables, output);
  RowLines("manufacturer", tables.first.data(), kRowChars, kRows);
}

void CallUsbDescription(FARPROC function, const CallOptions& options) {
  UsbTables tables;
  GuardedBuffer<wchar_t> output(WideSize(options), kWideOutput, options.fill);
  using Export = void (*)(Rows, Rows, Rows, int*, int*, int*, wchar_t*);
  As<Export>(function)(tables.Table(tables.first), tables.Table(tables.second),
                       tables.Table(tables.third), &tables.count, tables.indexes.data(),
                       &tables.indexCount, output.data());
  UsbLines(tables, output);
  RowLines("description", tables.first.data(), kRowChars, kRows);
  RowLines("class", tables.second.data(), kRowChars, kRows);
  RowLines("protocol", tables.third.data(), kRowChars, kRows);
}

enum class Shape {
  kNarrowText,
  kNarrowTextVoid,
  kNarrowTextStatus,
  kNumber,
  kDiskCapacity,
  kNicInfo,
  kDiskMedia,
  kVideoMemory,
  kUsbPidVid,
  kUsbManufacturer,
  kUsbDescription,
  kUsbInformation,
};

struct KnownExport {
  const char* name;
  Shape shape;
};

// The exports of the probe and helper libraries, with the shapes their callers use.
constexpr KnownExport kExports[] = {
    {"GetCPUManufacturer", Shape::kNarrowText},
    {"GetCPUType", Shape::kNarrowText},
    {"GetDIMMCapacity", Shape::kNarrowText},
    {"GetDRAMSpeed", Shape::kNarrowText},
    {"GetVGAType", Shape::kNarrowText},
    {"GetDRAMManufacturer", Shape::kNarrowText},
    {"GetVGAManufacturer", Shape::kNarrowText},
    {"GetCPUName", Shape::kNarrowTextVoid},
    {"GetGPUName", Shape::kNarrowTextVoid},
    {"GetBIOSVersion", Shape::kNarrowTextVoid},
    {"GetModelName", Shape::kNarrowTextVoid},
    {"GetProductLine", Shape::kNarrowTextVoid},
    {"GetProductSKU", Shape::kNarrowTextVoid},
    {"GetSubBrand", Shape::kNarrowTextVoid},
    {"GetDRAMMfr", Shape::kNarrowTextStatus},
    {"GetDRAMClock", Shape::kNarrowTextStatus},
    {"GetDRAMCapacity", Shape::kNarrowTextStatus},
    {"GetManufactureYear", Shape::kNumber},
    {"GetFeatures", Shape::kNumber},
    {"GetHardDiskCapacity", Shape::kDiskCapacity},
    {"GetNICInfo", Shape::kNicInfo},
    {"GetDiskMediaType", Shape::kDiskMedia},
    {"GetVideoMemory", Shape::kVideoMemory},
    {"GetUSBPIDVID", Shape::kUsbPidVid},
    {"GetUSBManufacturer", Shape::kUsbManufacturer},
    {"GetUSBDescription", Shape::kUsbDescription},
    {"GetUSBInformation", Shape::kUsbInformation},
};

// Exact, case-sensitive match. The result points into the constant table, so it stays valid for
// the whole run; an unknown name gives null.
const KnownExport* FindExport(const std::string& name) {
  for (const KnownExport& known : kExports)
    if (name == known.name)
      return &known;
  return nullptr;
}

}  // namespace

bool IsKnownExport(const std::string& name) {
  return FindExport(name) != nullptr;
}

std::string KnownExports() {
  std::string names;
  for (const KnownExport& known : kExports)
    names += std::string(names.empty() ? "" : " ") + known.name;
  return names;
}

// An unknown name returns without a call or any output. `function` must not be null, since it is
// called unchecked.
void CallExport(const std::string& name, FARPROC function, const CallOptions& options) {
  const KnownExport* known = FindExport(name);
  if (known == nullptr)
    return;
  // There is no default case, so a compiler that checks enum switches can report a new Shape that
  // is not handled here.
  switch (known->shape) {
    case Shape::kNarrowText:
      CallNarrowText(function, options);
      break;
    case Shape::kNarrowTextVoid:
      CallNarrowTextVoid(function, options);
      break;
    case Shape::kNarrowTextStatus:
      CallNarrowTextStatus(function, options);
      break;
    case Shape::kNumber:
      CallNumber(function);
      break;
    case Shape::kDiskCapacity:
      CallDiskCapacity(function);
      break;
    case Shape::kNicInfo:
      CallNicInfo(function, options);
      break;
    case Shape::kDiskMedia:
      CallDiskMedia(function, options);
      break;
    case Shape::kVideoMemory:
      CallVideoMemory(function, options);
      break;
    case Shape::kUsbPidVid:
      CallUsbPidVid(function, options);
      break;
    case Shape::kUsbManufacturer:
      CallUsbManufacturer(function, options);
      break;
    case Shape::kUsbDescription:
      CallUsbDescription(function, options);
      break;
    case Shape::kUsbInformation:
      // Flushing on both sides of the call keeps what the export itself writes to standard output
      // between the earlier output and the result line.
      std::fflush(stdout);
      As<void (*)()>(function)();
      std::fflush(stdout);
      Line("result", "none");
      Line("text", "");
      break;
  }
  // Puts the lines out before control returns to main, which unloads the library next.
  std::fflush(stdout);
}

}  // namespace kvprobe
