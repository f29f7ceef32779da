// The maker's ACPI service "kvbexCom.axdata" as an automation server: the iAcpi* methods, the
// item collection behind "ItemsOfGroup" and the probe class that tells a client the collection
// exists. It answers from the machine description (bios_description.h), keeps what is written in
// the machine's ACPI state (service_state.h) and journals every call (call_journal.h).
#include <cstring>
#include <functional>
#include <string>

#include "bios_description.h"
#include "call_journal.h"
#include "plat/dispatch_object.h"
#include "plat/text.h"
#include "record_encoder.h"
#include "service_state.h"
#include "win32.h"

namespace acpi_service {
namespace {

using plat::DispatchArguments;

// DllGetClassObject answers for this class unconditionally, while kProbeClass depends on the
// machine description.
constexpr CLSID kServiceClass = {
    0x5C1E7A2B, 0x8D34, 0x4F6A, {0x9B, 0x0E, 0x3A, 0x7C, 0x2D, 0x19, 0xE4, 0xF1}};
constexpr CLSID kProbeClass = {
    0xBC50CF2A, 0xE12C, 0x4F18, {0x90, 0xCE, 0x71, 0x4C, 0xC8, 0x60, 0x0C, 0xEE}};
constexpr IID kProbeInterface = {
    0x9535A1FD, 0x296A, 0x4B0C, {0xA3, 0x33, 0xF0, 0xE6, 0xAD, 0xAD, 0xBE, 0x42}};

using Body = std::function<HRESULT(const BiosDescription&, DispatchArguments&, VARIANT*)>;

// Every member: the arguments as they came in go to the journal with the answer; nothing the
// description or the state file throws leaves the server.
HRESULT Serve(const std::string& method, size_t argumentCount, DispatchArguments& arguments,
              VARIANT* result, const Body& body) {
  // Arguments are described before the body runs because bodies overwrite by-reference arguments;
  // described afterwards, the journal would show the answers instead of what the caller sent.
  nlohmann::json described = nlohmann::json::array();
  HRESULT hr = E_FAIL;
  try {
    for (VARIANT* argument : arguments)
      described.push_back(DescribeArgument(argument));
    // Bodies index the arguments without checking how many there are, so the count given at
    // registration must cover the highest index they touch, including the size that AnswerBytes
    // writes after its data. A wrong count is journalled too, but no body runs.
    if (arguments.size() != argumentCount) {
      hr = DISP_E_BADPARAMCOUNT;
    } else {
      // This pointer keeps the description alive until the body returns, so the items and groups a
      // body finds stay valid even if another call replaces the cached description meanwhile.
      const std::shared_ptr<const BiosDescription> description = LoadBiosDescription();
      // A method named in failMethods answers E_FAIL without running its body, so it neither
      // writes state nor touches the caller's arguments.
      hr = description->Fails(method) ? E_FAIL : body(*description, arguments, result);
    }
  } catch (const std::exception& e) {
    OutputDebugStringA(("kvbexCom: " + method + ": " + e.what()).c_str());
    hr = E_FAIL;
  }
  // A journal that cannot be written must not change the answer: whatever is thrown here is
  // dropped and hr stays as the body left it.
  try {
    JournalCall(method, described, hr);
  } catch (...) {
  }
  return hr;
}

// A value written through iAcpiSetItem wins over the one in the description. The lookup uses the
// item's own id, which may differ in the attribute byte from the id the client asked with.
uint32_t CurrentValue(const BiosItem& item) {
  return ServiceState::ReadValue(item.id).value_or(item.value);
}

// Checks a value before it is stored. A string item with 3 choices takes 0 to 2, and one without
// choices takes any value. A number with 4 entries and 2 extra strings takes 0 to 5, but is
// unlimited when the description gives no "entries". Minimum and increment play no part.
bool AcceptsValue(const BiosItem& item, uint32_t value) {
  switch (item.kind) {
    case ItemKind::Boolean:
      return value <= 1;
    case ItemKind::String:
      return item.choices.empty() || value < item.choices.size();
    case ItemKind::Number:
    case ItemKind::Composite:
      return !item.hasEntries || value < item.entries + item.extraStrings.size();
  }
  return false;
}

// Copies the bytes out of a caller's VT_I1 array. Any other argument gives an empty string, the
// same as an empty array: iAcpiGGrp refuses that, while iAcpiSetItemBuffer stores it as an empty
// buffer.
std::string ArrayBytes(VARIANT* argument) {
  VARIANT* data = plat::ReferencedVariant(argument);
  if (data == nullptr || data->vt != (VT_ARRAY | VT_I1) || data->parray == nullptr)
    return {};
  // These defaults describe an empty array, so if both bound queries fail the function returns no
  // bytes. Both bounds are inclusive: 0 and 7 mean 8 bytes.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(data->parray, 1, &lower);
  SafeArrayGetUBound(data->parray, 1, &upper);
  if (upper < lower)
    return {};
  char* bytes = nullptr;
  if (FAILED(SafeArrayAccessData(data->parray, reinterpret_cast<void**>(&bytes))))
    return {};
  // The copy has to be made before SafeArrayUnaccessData, since the pointer is good only while the
  // array is locked.
  std::string copy(bytes, static_cast<size_t>(upper - lower + 1));
  SafeArrayUnaccessData(data->parray);
  return copy;
}

// The answer replaces the caller's array with one of its own size, as the service does; the size
// it reports is that size plus what the description overstates.
HRESULT AnswerBytes(const BiosDescription& description, DispatchArguments& arguments,
                    size_t dataIndex, const std::string& bytes) {
  VARIANT* data = plat::ReferencedVariant(arguments[dataIndex]);
  // The last test refuses an array passed by value: replacing it would change only the call's own
  // argument and the caller would never see the answer.
  if (data == nullptr || data->vt != (VT_ARRAY | VT_I1) || data == arguments[dataIndex])
    return DISP_E_TYPEMISMATCH;
  // The new array is made before the old one is touched, so running out of memory leaves the
  // caller's data as it was.
  SAFEARRAY* answer = SafeArrayCreateVector(VT_I1, 0, static_cast<ULONG>(bytes.size()));
  if (answer == nullptr)
    return E_OUTOFMEMORY;
  if (!bytes.empty()) {
    void* target = nullptr;
    SafeArrayAccessData(answer, &target);
    memcpy(target, bytes.data(), bytes.size());
    SafeArrayUnaccessData(answer);
  }
  // VariantClear frees the caller's old array and must come before the assignment; afterwards the
  // variant owns the new array, which is therefore not destroyed here.
  VariantClear(data);
  data->vt = VT_ARRAY | VT_I1;
  data->parray = answer;
  // With 40 bytes and an overstateSize of 8 the array holds 40 elements but 48 is reported. The
  // size goes into the argument right after the data, so each method using this must take them in
  // that order.
  uint32_t reported = static_cast<uint32_t>(bytes.size()) + description.settings.overstateSize;
  return plat::WriteUInt32(arguments, dataIndex + 1, reported) ? S_OK : DISP_E_TYPEMISMATCH;
}

// A read-only view of one item, handed out by ItemCollection. It owns a copy, so it stays valid
// after the description is replaced, and it shows the described values, not those stored by
// iAcpiSetItem. Its members do not pass through Serve, so reading them leaves no journal line and
// failMethods has no effect on them.
class ItemObject final : public plat::DispatchObject {
 public:
  explicit ItemObject(BiosItem item) : item_(std::move(item)) {
    // Late-bound clients may ask for a member as a property or call it as a method, so both are
    // allowed.
    constexpr WORD kRead = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    AddNumber(L"Id", [this] { return item_.id; });
    AddNumber(L"Flag", [this] { return item_.flag; });
    AddNumber(L"DefaultValue", [this] { return item_.defaultValue; });
    AddNumber(L"Minimum", [this] { return item_.minimum; });
    AddNumber(L"Increment", [this] { return item_.increment; });
    // For a string item this is the number of choices, so the valid indexes of String run from 0
    // to Entries - 1. For other kinds it is the described number, without the extra strings that
    // AcceptsValue adds.
    AddNumber(L"Entries", [this] {
      return item_.kind == ItemKind::String ? static_cast<uint32_t>(item_.choices.size())
                                            : item_.entries;
    });
    AddMember(L"Name", kRead, [this](DispatchArguments&, VARIANT* result) {
      plat::SetResultText(result, plat::FromUtf8(item_.name));
      return S_OK;
    });
    AddMember(L"String", kRead, [this](DispatchArguments& arguments, VARIANT* result) {
      uint32_t index;
      if (!plat::ReadUInt32(arguments, 0, &index))
        return DISP_E_TYPEMISMATCH;
      // Indexes start at 0; an item without choices answers DISP_E_BADINDEX for every index.
      if (index >= item_.choices.size())
        return DISP_E_BADINDEX;
      plat::SetResultText(result, plat::FromUtf8(item_.choices[index]));
      return S_OK;
    });
  }

 private:
  void AddNumber(const wchar_t* name, std::function<uint32_t()> read) {
    AddMember(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
              [read](DispatchArguments&, VARIANT* result) {
                plat::SetResultUInt32(result, read());
                return S_OK;
              });
  }
  BiosItem item_;
};

// The answer of ItemsOfGroup. It holds its own copy of the group, so a client that keeps the
// collection goes on seeing the group as it was at that call, whatever happens to the description
// later.
class ItemCollection final : public plat::DispatchObject {
 public:
  explicit ItemCollection(BiosGroup group) : group_(std::move(group)) {
    constexpr WORD kRead = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
    AddMember(L"Count", kRead, [this](DispatchArguments&, VARIANT* result) {
      plat::SetResultInt32(result, static_cast<int32_t>(group_.items.size()));
      return S_OK;
    });
    AddMember(L"Item", kRead, [this](DispatchArguments& arguments, VARIANT* result) {
      // Item goes through Serve, unlike Count, so it is journalled and can be made to fail under
      // the name "Item". That check uses the current description, while the items come from the
      // copy held here.
      return Serve("Item", 1, arguments, result,
                   [this](const BiosDescription&, DispatchArguments& args, VARIANT* answer) {
                     uint32_t index;
                     if (!plat::ReadUInt32(args, 0, &index))
                       return DISP_E_TYPEMISMATCH;
                     if (index >= group_.items.size())
                       return DISP_E_BADINDEX;
                     // Indexes start at 0, and each call makes a new object with its own copy of
                     // the item.
                     plat::SetResultDispatch(answer, new ItemObject(group_.items[index]));
                     return S_OK;
                   });
    });
  }

 private:
  BiosGroup group_;
};

// The constructor is the service's method table: it ties each name to its argument count and a
// body that captures nothing. The object has no fields of its own, so all instances answer alike
// from the description and ServiceState.
class AcpiService : public plat::DispatchObject {
 public:
  AcpiService() {
    // No other method checks whether this one was called first.
    Method("iAcpiInit", 0, [](const BiosDescription&, DispatchArguments&, VARIANT* result) {
      plat::SetResultUInt32(result, 1);
      return S_OK;
    });
    Method("iAcpiCheckSupported", 0,
           [](const BiosDescription& description, DispatchArguments&, VARIANT* result) {
             plat::SetResultUInt32(result, description.settings.checkSupported);
             return S_OK;
           });
    Method("iAcpiGetItem", 2, [](const BiosDescription& d, DispatchArguments& args, VARIANT*) {
      uint32_t id;
      if (!plat::ReadUInt32(args, 0, &id))
        return DISP_E_TYPEMISMATCH;
      // FindItem may match an id whose attribute byte differs. Values are read and stored under
      // the found item's id, so both spellings reach the same value.
      const BiosItem* item = d.FindItem(id);
      if (item == nullptr)
        return E_INVALIDARG;
      return plat::WriteUInt32(args, 1, CurrentValue(*item)) ? S_OK : DISP_E_TYPEMISMATCH;
    });
    // The second word selects nothing on this board: the answer is the first word's item.
    Method("iAcpiGetItemEx", 3, [](const BiosDescription& d, DispatchArguments& args, VARIANT*) {
      // The second word is still read, so a caller passing something that is not a number gets
      // DISP_E_TYPEMISMATCH.
      uint32_t id, second;
      if (!plat::ReadUInt32(args, 0, &id) || !plat::ReadUInt32(args, 1, &second))
        return DISP_E_TYPEMISMATCH;
      const BiosItem* item = d.FindItem(id);
      if (item == nullptr)
        return E_INVALIDARG;
      return plat::WriteUInt32(args, 2, CurrentValue(*item)) ? S_OK : DISP_E_TYPEMISMATCH;
    });
    Method("iAcpiSetItem", 3, [](const BiosDescription& d, DispatchArguments& args, VARIANT*) {
      // The flag must be readable as a number but has no effect on what is stored.
      uint32_t id, value, flag;
      if (!plat::ReadUInt32(args, 0, &id) || !plat::ReadUInt32(args, 1, &value) ||
          !plat::ReadUInt32(args, 2, &flag))
        return DISP_E_TYPEMISMATCH;
      const BiosItem* item = d.FindItem(id);
      if (item == nullptr || !AcceptsValue(*item, value))
        return E_INVALIDARG;
      // Reached only for a known item and an accepted value; from here on CurrentValue prefers the
      // stored value over the described one.
      ServiceState::WriteValue(item->id, value);
      return S_OK;
    });
    Method("iAcpiGetItemBuffer", 4,
           [](const BiosDescription& d, DispatchArguments& args, VARIANT*) {
             uint32_t id, argument;
             if (!plat::ReadUInt32(args, 0, &id) || !plat::ReadUInt32(args, 1, &argument))
               return DISP_E_TYPEMISMATCH;
             const BiosItem* item = d.FindItem(id);
             if (item == nullptr)
               return E_INVALIDARG;
             // A buffer written by iAcpiSetItemBuffer for the same item and argument word comes
             // first, then the described one. The test is for presence and not for length, so an
             // empty stored buffer is still an answer.
             std::optional<std::string> bytes = ServiceState::ReadBuffer(item->id, argument);
             if (!bytes) {
               auto described = item->buffers.find(argument);
               if (described == item->buffers.end())
                 return E_INVALIDARG;
               bytes = described->second;
             }
             return AnswerBytes(d, args, 2, *bytes);
           });
    Method("iAcpiSetItemBuffer", 4,
           [](const BiosDescription& d, DispatchArguments& args, VARIANT*) {
             uint32_t id, argument, size;
             if (!plat::ReadUInt32(args, 0, &id) || !plat::ReadUInt32(args, 1, &argument) ||
                 !plat::ReadUInt32(args, 3, &size))
               return DISP_E_TYPEMISMATCH;
             const BiosItem* item = d.FindItem(id);
             if (item == nullptr)
               return E_INVALIDARG;
             std::string bytes = ArrayBytes(args[2]);
             // The size can only shorten: a 16-byte array with size 4 stores 4 bytes, and with
             // size 32 it stores 16, with no padding.
             if (size < bytes.size())
               bytes.resize(size);
             ServiceState::WriteBuffer(item->id, argument, bytes);
             return S_OK;
           });
    Method("iAcpiMbif", 2, [](const BiosDescription& d, DispatchArguments& args, VARIANT*) {
      // An empty "boardInfo" array counts as present and is encoded; only a description without
      // the member answers E_NOTIMPL.
      if (!d.settings.boardInfo)
        return E_NOTIMPL;
      return AnswerBytes(d, args, 0, EncodeArgumentList(*d.settings.boardInfo));
    });
    Method("iAcpiGGrp", 3, [](const BiosDescription& d, DispatchArguments& args, VARIANT*) {
      uint32_t number;
      if (!plat::ReadUInt32(args, 0, &number))
        return DISP_E_TYPEMISMATCH;
      // Argument 1 carries the request in and the answer out, so the request must be read before
      // AnswerBytes replaces the array. The cast is needed where char is signed: there 0xE1 would
      // be -31 and never equal the constant.
      std::string request = ArrayBytes(args[1]);
      if (request.empty() || static_cast<unsigned char>(request[0]) != 0xE1)
        return E_INVALIDARG;  // not a group request
      const BiosGroup* group = d.FindGroup(number);
      if (group == nullptr)
        return E_INVALIDARG;
      return AnswerBytes(d, args, 1, EncodeGroupList(*group));
    });
    Method("iAcpiCallMethod", 3, [](const BiosDescription& d, DispatchArguments& args, VARIANT*) {
      uint32_t method;
      if (!plat::ReadUInt32(args, 0, &method))
        return DISP_E_TYPEMISMATCH;
      // The number is an item's method number, not its id. The array in argument 1 is only
      // replaced; its contents on entry are not looked at.
      const BiosItem* item = d.FindMethod(method);
      if (item == nullptr)
        return E_INVALIDARG;
      return AnswerBytes(d, args, 1, EncodeItemRecord(*item));
    });
    Method("ItemsOfGroup", 1,
           [](const BiosDescription& d, DispatchArguments& args, VARIANT* result) {
             uint32_t number;
             if (!plat::ReadUInt32(args, 0, &number))
               return DISP_E_TYPEMISMATCH;
             const BiosGroup* group = d.FindGroup(number);
             if (group == nullptr)
               return E_INVALIDARG;
             // The answer is the return value and not an argument, so this method needs only the
             // group number.
             plat::SetResultDispatch(result, new ItemCollection(*group));
             return S_OK;
           });
  }

 private:
  // Registers a member so that calls to it run through Serve. Name, count and body are captured by
  // value because the constructor's temporaries are gone by the time a client calls.
  void Method(const std::string& name, size_t argumentCount, Body body) {
    AddMember(plat::FromUtf8(name), DISPATCH_METHOD,
              [name, argumentCount, body](DispatchArguments& arguments, VARIANT* result) {
                return Serve(name, argumentCount, arguments, result, body);
              });
  }
};

// The probe class answers its own interface besides IDispatch; clients create it only to learn
// that the item collection is there.
class ProbeObject final : public AcpiService {
 public:
  // The probe interface is answered with the IDispatch pointer, so it offers no methods beyond
  // those. As COM requires, the reference is added before the pointer is handed out; null pointers
  // and other interfaces go to the base class.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && riid == kProbeInterface) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    return AcpiService::QueryInterface(riid, object);
  }
};

// Loading can throw, and an exception must not leave the exported function that asks. A
// description that cannot be loaded counts as one without the probe class.
bool ProbeClassServed() {
  try {
    return LoadBiosDescription()->settings.probeClass;
  } catch (...) {
    return false;
  }
}

}  // namespace
}  // namespace acpi_service

KOVO_EXPORT_C HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  using namespace acpi_service;
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  // Whether the probe class exists is asked anew on each request, so a changed description counts
  // from the next one.
  if (clsid == kServiceClass)
    factory = plat::MakeClassFactory([] { return static_cast<IDispatch*>(new AcpiService); });
  else if (clsid == kProbeClass && ProbeClassServed())
    factory = plat::MakeClassFactory([] { return static_cast<IDispatch*>(new ProbeObject); });
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  // QueryInterface takes the caller's own reference and Release then drops the one held here, so a
  // factory that lacks the requested interface is freed at once.
  HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}
