/*
 * Opens a BIOS group, steps through it and turns the current entry into an item object.
 * BasicBiosGroupTraverser owns one strategy and one record buffer; Open and Next both end in
 * ReadCurrent, which has the strategy fill that buffer, and CreateItem parses what is there. The
 * expected order is Open, then CreateItem and Next until IsDone, then Close, which must come
 * before another Open. An unreadable record does not end the walk: CreateItem gives null for it
 * and Next moves on.
 */
#include "BiosGroupTraverser.h"

#if !defined(KOVO_BIOS_VARIANT_BOARDDESK)

#include <cassert>
#include <cstring>

#include "BiosAcpi.h"
#include "BiosItemFactory.h"
#include "VirtualItemBuilder.h"
#include "board/LateBinding.h"

namespace {

constexpr uint32_t kBufferSize = kAcpiRecordCapacity;

// A property of an automation object, with an optional index argument.
bool ReadProperty(IDispatch* object, const wchar_t* name, VARIANT* result,
                  const uint32_t* index = nullptr) {
  // Initialised before the call so that callers may clear the result whether or not the call
  // succeeded.
  VariantInit(result);
  // Without an index the argument is still built, but a count of 0 keeps it out of the call.
  VARIANT argument = MakeUInt32Variant(index ? *index : 0);
  HRESULT hr =
      bios_acpi::Invoke(DISPATCH_PROPERTYGET, result, object, name, index ? 1 : 0, &argument);
  return SUCCEEDED(hr);
}

bool ReadNumberProperty(IDispatch* object, const wchar_t* name, uint32_t* value,
                        const uint32_t* index = nullptr) {
  VARIANT result;
  bool read = ReadProperty(object, name, &result, index) && ReadUInt32Result(result, value);
  // Cleared on success and failure alike, since a result that is not a number may hold a string or
  // an object reference.
  VariantClear(&result);
  return read;
}

// In the ANSI code page; an empty or missing text gives an empty text.
std::string ReadTextProperty(IDispatch* object, const wchar_t* name,
                             const uint32_t* index = nullptr) {
  VARIANT result;
  std::wstring text;
  if (!ReadProperty(object, name, &result, index) || !ReadTextResult(result, &text))
    text.clear();
  VariantClear(&result);
  if (text.empty())
    return {};
  // The first call only measures. With -1 as input length the count includes the terminator, so
  // "Auto" gives 5 and the resize below cuts the text back to 4 characters.
  int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0)
    return {};
  std::string converted(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, converted.data(), length, nullptr, nullptr);
  converted.resize(strnlen(converted.c_str(), converted.size()));
  return converted;
}

// Only whether the class can be created matters, so the object is released at once. COM must
// already be initialised on this thread; otherwise the creation fails and the method strategy is
// chosen.
bool CollectionProbeSucceeds() {
  IUnknown* probe = nullptr;
  HRESULT hr = CoCreateInstance(kBiosCollectionProbeClass, nullptr, CLSCTX_LOCAL_SERVER,
                                kBiosCollectionProbeInterface, reinterpret_cast<void**>(&probe));
  if (FAILED(hr) || probe == nullptr)
    return false;
  probe->Release();
  return true;
}

}  // namespace

// On failure the buffer stays allocated and IsOpen stays true until Close;
// BasicBiosGroupTraverser::Open makes that call.
bool GroupInfoTraverser::Open(uint32_t group) {
  assert(!IsOpen() && "!IsOpen()");
  if (!m_groupBuffer)
    m_groupBuffer.reset(new uint8_t[kBufferSize]);
  memset(m_groupBuffer.get(), 0, kBufferSize);
  m_methods.clear();
  m_count = 0;
  m_entry = 0;
  DWORD size = kBufferSize;
  if (!bios_acpi::GGrp(group, m_groupBuffer.get(), &size))
    return false;
  ArgumentRecordReader reader;
  if (!reader.Open(m_groupBuffer.get(), size))
    return false;
  uint32_t method;
  while (m_methods.size() < reader.DeclaredCount() && reader.NextNumber(&method))
    m_methods.push_back(method);
  m_count = static_cast<uint32_t>(m_methods.size());
  return true;
}

void GroupInfoTraverser::Close() {
  m_groupBuffer.reset();
  m_methods.clear();
  m_count = 0;
  m_entry = 0;
}

void GroupInfoTraverser::Next() {
  if (m_entry < m_count)
    ++m_entry;
}

// `record` must have room for kBufferSize bytes, because that capacity is what the service call is
// given. The outputs are set only once the id has been read from the answer.
bool GroupInfoTraverser::ReadItemRecord(uint32_t* id, uint32_t* size, uint8_t* record) {
  if (IsDone())
    return false;
  // A copy, because the call takes a pointer it could write through and the group's list must stay
  // as it was read.
  DWORD method = m_methods[m_entry];
  DWORD received = kBufferSize;
  if (!bios_acpi::CallMethod(&method, record, &received))
    return false;
  ArgumentRecordReader reader;
  uint32_t itemId;
  if (!reader.Open(record, received) || !reader.NextNumber(&itemId))
    return false;
  *id = itemId;
  *size = received;
  return true;
}

bool GroupKvbItemTraverser::Open(uint32_t group) {
  assert(!IsOpen() && "!IsOpen()");
  m_index = 0;
  m_count = 0;
  ComPtr<IDispatch> service;
  if (FAILED(bios_acpi::CreateServiceObject(service.GetAddressOf())))
    return false;
  VARIANT argument = MakeUInt32Variant(group);
  VARIANT result;
  VariantInit(&result);
  HRESULT hr =
      bios_acpi::Invoke(DISPATCH_METHOD, &result, service.Get(), L"ItemsOfGroup", 1, &argument);
  service.Reset();
  IDispatch* collection = nullptr;
  if (FAILED(hr) || !TakeDispatchResult(&result, &collection)) {
    VariantClear(&result);
    return false;
  }
  // Attach adopts the reference without adding one, so the Reset in Close releases it.
  m_collection.Attach(collection);
  uint32_t count;
  // Without a count the collection stays attached while Open reports failure; the owning
  // traverser's Close releases it.
  if (!ReadNumberProperty(m_collection.Get(), L"Count", &count))
    return false;
  m_count = count;
  return true;
}

void GroupKvbItemTraverser::Close() {
  m_collection.Reset();
  m_count = 0;
  m_index = 0;
}

void GroupKvbItemTraverser::Next() {
  if (m_index < m_count)
    ++m_index;
}

bool GroupKvbItemTraverser::ReadItemRecord(uint32_t* id, uint32_t* size, uint8_t* record) {
  if (IsDone())
    return false;
  VARIANT result;
  ComPtr<IDispatch> item;
  if (!ReadProperty(m_collection.Get(), L"Item", &result, &m_index))
    return false;
  IDispatch* object = nullptr;
  bool isObject = TakeDispatchResult(&result, &object);
  // Comes before the test so that a result that is not an object is freed as well.
  VariantClear(&result);
  if (!isObject)
    return false;
  item.Attach(object);

  // Flag and default start at 0 and their read results are not checked, so an item lacking these
  // properties is still built.
  uint32_t itemId, flag = 0, defaultValue = 0;
  if (!ReadNumberProperty(item.Get(), L"Id", &itemId))
    return false;  // without its id an item cannot be placed
  ReadNumberProperty(item.Get(), L"Flag", &flag);
  ReadNumberProperty(item.Get(), L"DefaultValue", &defaultValue);
  std::string name = ReadTextProperty(item.Get(), L"Name");

  VirtualItemBuilder<char> builder;
  builder.SetId(itemId);
  builder.SetName(name.c_str());
  builder.SetFlag(flag);
  builder.SetDefault(defaultValue);
  // Saved first because `size` is also where the builder puts the written length.
  uint32_t capacity = *size;
  bool written;
  // The kind comes from the id: 0x02080003 gives 8, a string item. Composite items (13) take the
  // default branch and are written as number records.
  switch (BiosItemKind(itemId)) {
    case kBiosKindString: {
      uint32_t entries = 0;
      ReadNumberProperty(item.Get(), L"Entries", &entries);
      // A record holds at most 4096 bytes, so no real list has more choices than that.
      if (entries > kBufferSize)
        return false;
      for (uint32_t i = 0; i < entries; ++i)
        builder.AddChoice(ReadTextProperty(item.Get(), L"String", &i).c_str());
      written = builder.WriteString(record, capacity, size);
      break;
    }
    case kBiosKindBoolean:
      written = builder.WriteBoolean(record, capacity, size);
      break;
    default: {
      // These presets describe a single choice equal to the minimum when the properties cannot be
      // read.
      uint32_t minimum = 0, increment = 1, entries = 1;
      ReadNumberProperty(item.Get(), L"Minimum", &minimum);
      ReadNumberProperty(item.Get(), L"Increment", &increment);
      ReadNumberProperty(item.Get(), L"Entries", &entries);
      builder.SetNumber(minimum, increment, entries);
      written = builder.WriteNumber(record, capacity, size);
      break;
    }
  }
  if (!written)
    return false;
  *id = itemId;
  return true;
}

template <typename Ch>
BasicBiosGroupTraverser<Ch>::BasicBiosGroupTraverser() {
  // The choice holds for the traverser's lifetime. m_strategy is never null after this, which is
  // why the other methods use it unchecked.
  m_usesCollection = CollectionProbeSucceeds();
  if (m_usesCollection)
    m_strategy = std::make_unique<GroupKvbItemTraverser>();
  else
    m_strategy = std::make_unique<GroupInfoTraverser>();
}

template <typename Ch>
BasicBiosGroupTraverser<Ch>::~BasicBiosGroupTraverser() {
  Close();
}

template <typename Ch>
bool BasicBiosGroupTraverser<Ch>::Open(uint32_t group) {
  assert(!IsOpen() && "!IsOpen()");
  if (!m_strategy->Open(group)) {
    Close();
    return false;
  }
  if (!m_record)
    m_record.reset(new uint8_t[kBufferSize]);
  // Loads the first item, so CreateItem can be called right after Open. A record that fails here
  // does not make Open fail.
  ReadCurrent();
  return true;
}

template <typename Ch>
void BasicBiosGroupTraverser<Ch>::Next() {
  m_strategy->Next();
  ReadCurrent();
}

template <typename Ch>
void BasicBiosGroupTraverser<Ch>::Close() {
  // Can be repeated, or called after a failed Open, since each step only resets state.
  m_strategy->Close();
  m_record.reset();
  m_recordRead = false;
}

template <typename Ch>
void BasicBiosGroupTraverser<Ch>::ReadCurrent() {
  m_recordRead = false;
  if (!m_record || m_strategy->IsDone())
    return;
  // The record buffer also goes to the ACPI service as the call's input: clear it, so that the
  // service never gets leftover heap bytes or the previous item's record.
  memset(m_record.get(), 0, kBufferSize);
  uint32_t size = kBufferSize;
  // `size` carries the capacity in and the record's length out.
  m_recordRead = m_strategy->ReadItemRecord(&m_id, &size, m_record.get());
  m_recordSize = m_recordRead ? size : 0;
}

template <typename Ch>
BiosItemW* BasicBiosGroupTraverser<Ch>::CreateItem() {
  if (!m_recordRead)
    return nullptr;
  // The item copies the record in Init, so it stays usable after Next overwrites the buffer or
  // Close frees it.
  return CreateBiosItem(m_id, m_record.get(), m_recordSize);
}

template class BasicBiosGroupTraverser<wchar_t>;

#endif
