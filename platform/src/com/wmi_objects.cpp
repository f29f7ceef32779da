// The class objects and enumerators that WMI hands to its callers. Each lives until its last
// Release; an enumerator holds one reference to each object it has not handed out yet.
#include <atomic>
#include <mutex>

#include "plat/com_object.h"
#include "plat/text.h"
#include "win32/paths.h"
#include "wmi_internal.h"

namespace plat::wmi {

namespace {

std::wstring ComputerName() {
  WCHAR buffer[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!GetComputerNameW(buffer, &size))
    return L"localhost";
  return buffer;
}

// WMI's own properties, computed from the object: its genus, class, paths and size.
bool SystemProperty(const ObjectData& data, std::wstring_view name, Property* property) {
  auto text = [&](const std::wstring& value, bool present) {
    property->type = CIM_STRING;
    VARIANT* v = property->value.get();
    VariantClear(v);
    if (!present) {
      v->vt = VT_NULL;
      return;
    }
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  };
  auto number = [&](LONG value) {
    property->type = CIM_SINT32;
    VARIANT* v = property->value.get();
    VariantClear(v);
    v->vt = VT_I4;
    v->lVal = value;
  };
  bool hasPath = !data.relativePath.empty();
  if (EqualsNoCase(name, L"__GENUS")) {
    number(data.isClass ? 1 : 2);
  } else if (EqualsNoCase(name, L"__CLASS")) {
    text(data.className, true);
  } else if (EqualsNoCase(name, L"__RELPATH")) {
    text(data.relativePath, hasPath);
  } else if (EqualsNoCase(name, L"__NAMESPACE")) {
    text(data.nameSpace, true);
  } else if (EqualsNoCase(name, L"__SERVER")) {
    text(ComputerName(), true);
  } else if (EqualsNoCase(name, L"__PATH")) {
    text(L"\\\\" + ComputerName() + L"\\" + data.nameSpace + L":" + data.relativePath, hasPath);
  } else if (EqualsNoCase(name, L"__PROPERTY_COUNT")) {
    number(static_cast<LONG>(data.properties.size()));
  } else {
    return false;
  }
  property->name = std::wstring(name);
  return true;
}

const wchar_t* const kSystemNames[] = {L"__GENUS",  L"__CLASS", L"__RELPATH",       L"__NAMESPACE",
                                       L"__SERVER", L"__PATH",  L"__PROPERTY_COUNT"};

class WbemObject final : public plat::ComObject<IWbemClassObject, IID_IWbemClassObject> {
 public:
  explicit WbemObject(ObjectData data) : data_(std::move(data)) {}

  HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override {
    return WBEM_E_NOT_SUPPORTED;
  }

  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type,
                                LONG* flavor) override {
    if (name == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    Property system;
    const Property* property = Find(name);
    bool isSystem = false;
    if (property == nullptr && SystemProperty(data_, name, &system)) {
      property = &system;
      isSystem = true;
    }
    if (property == nullptr)
      return WBEM_E_NOT_FOUND;
    if (value != nullptr) {
      VariantInit(value);
      HRESULT hr = VariantCopy(value, &property->value.variant());
      if (FAILED(hr))
        return WBEM_E_OUT_OF_MEMORY;
    }
    if (type != nullptr)
      *type = property->type;
    if (flavor != nullptr)
      *flavor = isSystem ? WBEM_FLAVOR_ORIGIN_SYSTEM : WBEM_FLAVOR_ORIGIN_LOCAL;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, LONG, VARIANT* value, CIMTYPE type) override {
    if (name == nullptr || name[0] == 0)
      return WBEM_E_INVALID_PARAMETER;
    std::wstring_view view(name);
    if (view.substr(0, 2) == L"__")
      return WBEM_E_INVALID_PARAMETER;  // system properties are WMI's own
    std::lock_guard lock(mutex_);
    Property* property = Find(name);
    if (property == nullptr) {
      if (!data_.isClass && (value == nullptr || value->vt == VT_NULL || value->vt == VT_EMPTY) &&
          type == 0)
        return WBEM_E_TYPE_MISMATCH;
      data_.properties.push_back({});
      property = &data_.properties.back();
      property->name = name;
      property->type = type != 0 ? type : TypeOfVariant(value);
    } else if (type != 0 && type != property->type) {
      return WBEM_E_TYPE_MISMATCH;
    }
    VARIANT* target = property->value.get();
    if (value == nullptr || value->vt == VT_EMPTY || value->vt == VT_NULL) {
      VariantClear(target);
      target->vt = VT_NULL;
      return WBEM_S_NO_ERROR;
    }
    return SUCCEEDED(VariantCopy(target, value)) ? WBEM_S_NO_ERROR : WBEM_E_OUT_OF_MEMORY;
  }

  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) override {
    if (name == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    Property* property = Find(name);
    if (property == nullptr)
      return WBEM_E_NOT_FOUND;
    // An instance keeps the property of its class; only the value goes.
    VariantClear(property->value.get());
    property->value.get()->vt = VT_NULL;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR qualifierName, LONG flags, VARIANT* qualifierValue,
                                     SAFEARRAY** names) override {
    if (names == nullptr || qualifierName != nullptr || qualifierValue != nullptr)
      return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    std::vector<std::wstring> list = Names(flags);
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(list.size()));
    if (array == nullptr)
      return WBEM_E_OUT_OF_MEMORY;
    for (LONG i = 0; i < static_cast<LONG>(list.size()); ++i) {
      BSTR name = SysAllocString(list[static_cast<size_t>(i)].c_str());
      SafeArrayPutElement(array, &i, name);
      SysFreeString(name);
    }
    *names = array;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG enumFlags) override {
    std::lock_guard lock(mutex_);
    enumeration_ = Names(enumFlags);
    enumerating_ = true;
    next_ = 0;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE Next(LONG, BSTR* name, VARIANT* value, CIMTYPE* type,
                                 LONG* flavor) override {
    std::wstring current;
    {
      std::lock_guard lock(mutex_);
      if (!enumerating_)
        return WBEM_E_UNEXPECTED;
      if (next_ >= enumeration_.size())
        return WBEM_S_NO_MORE_DATA;
      current = enumeration_[next_++];
    }
    HRESULT hr = Get(current.c_str(), 0, value, type, flavor);
    if (SUCCEEDED(hr) && name != nullptr)
      *name = SysAllocString(current.c_str());
    return hr;
  }

  HRESULT STDMETHODCALLTYPE EndEnumeration() override {
    std::lock_guard lock(mutex_);
    enumerating_ = false;
    enumeration_.clear();
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
    return WBEM_E_NOT_SUPPORTED;
  }

  HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject** copy) override {
    if (copy == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    *copy = NewObject(data_);
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }
  HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override {
    return WBEM_E_NOT_SUPPORTED;
  }

  HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject** instance) override {
    if (instance == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    if (!data_.isClass)
      return WBEM_E_INVALID_OPERATION;
    ObjectData spawned = data_;
    spawned.isClass = false;
    spawned.relativePath.clear();
    for (Property& property : spawned.properties) {
      VariantClear(property.value.get());
      property.value.get()->vt = VT_NULL;
    }
    *instance = NewObject(std::move(spawned));
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR ancestor) override {
    if (ancestor == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    return WBEM_S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR name, LONG, IWbemClassObject** inSignature,
                                      IWbemClassObject** outSignature) override {
    if (inSignature != nullptr)
      *inSignature = nullptr;
    if (outSignature != nullptr)
      *outSignature = nullptr;
    if (name == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    ObjectData in, out;
    {
      std::lock_guard lock(mutex_);
      if (!FindMethod(data_.nameSpace, data_.className, name, &in, &out))
        return WBEM_E_NOT_FOUND;
    }
    if (inSignature != nullptr)
      *inSignature = NewObject(std::move(in));
    if (outSignature != nullptr)
      *outSignature = NewObject(std::move(out));
    return WBEM_S_NO_ERROR;
  }

 private:
  ~WbemObject() = default;

  Property* Find(std::wstring_view name) {
    for (Property& property : data_.properties)
      if (EqualsNoCase(property.name, name))
        return &property;
    return nullptr;
  }

  std::vector<std::wstring> Names(LONG flags) const {
    std::vector<std::wstring> names;
    LONG origin = flags & 0x70;
    if (origin != WBEM_FLAG_NONSYSTEM_ONLY)
      names.assign(std::begin(kSystemNames), std::end(kSystemNames));
    if (origin != WBEM_FLAG_SYSTEM_ONLY)
      for (const Property& property : data_.properties)
        names.push_back(property.name);
    return names;
  }

  static CIMTYPE TypeOfVariant(const VARIANT* value) {
    if (value == nullptr)
      return CIM_STRING;
    CIMTYPE array = (value->vt & VT_ARRAY) ? CIM_FLAG_ARRAY : 0;
    switch (value->vt & VT_TYPEMASK) {
      case VT_UI1:
        return CIM_UINT8 | array;
      case VT_I2:
        return CIM_SINT16 | array;
      case VT_I4:
        return CIM_SINT32 | array;
      case VT_R4:
        return CIM_REAL32 | array;
      case VT_R8:
        return CIM_REAL64 | array;
      case VT_BOOL:
        return CIM_BOOLEAN | array;
      default:
        return CIM_STRING | array;
    }
  }

  std::mutex mutex_;
  ObjectData data_;
  std::vector<std::wstring> enumeration_;
  size_t next_ = 0;
  bool enumerating_ = false;
};

class Enumerator final : public plat::ComObject<IEnumWbemClassObject, IID_IEnumWbemClassObject> {
 public:
  Enumerator(std::vector<IWbemClassObject*> objects, bool forwardOnly)
      : objects_(std::move(objects)), forwardOnly_(forwardOnly) {}

  HRESULT STDMETHODCALLTYPE Reset() override {
    std::lock_guard lock(mutex_);
    if (forwardOnly_)
      return WBEM_E_INVALID_OPERATION;
    next_ = 0;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE Next(LONG timeout, ULONG count, IWbemClassObject** objects,
                                 ULONG* returned) override {
    if (objects == nullptr || returned == nullptr || (timeout < 0 && timeout != WBEM_INFINITE))
      return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    ULONG given = 0;
    while (given < count && next_ < objects_.size()) {
      IWbemClassObject*& slot = objects_[next_++];
      if (forwardOnly_) {
        // A forward-only enumerator keeps nothing behind it: the caller takes its reference.
        objects[given++] = slot;
        slot = nullptr;
      } else {
        slot->AddRef();
        objects[given++] = slot;
      }
    }
    *returned = given;
    return given == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }

  HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject** copy) override {
    if (copy == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    *copy = nullptr;
    if (forwardOnly_)
      return WBEM_E_INVALID_OPERATION;
    for (IWbemClassObject* object : objects_)
      object->AddRef();
    auto* clone = new Enumerator(objects_, false);
    clone->next_ = next_;
    *copy = clone;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE Skip(LONG timeout, ULONG count) override {
    if (timeout < 0 && timeout != WBEM_INFINITE)
      return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    ULONG skipped = 0;
    while (skipped < count && next_ < objects_.size()) {
      if (forwardOnly_) {
        objects_[next_]->Release();
        objects_[next_] = nullptr;
      }
      ++next_;
      ++skipped;
    }
    return skipped == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  ~Enumerator() {
    for (IWbemClassObject* object : objects_)
      if (object != nullptr)
        object->Release();
  }

  std::mutex mutex_;
  std::vector<IWbemClassObject*> objects_;
  size_t next_ = 0;
  bool forwardOnly_;
};

}  // namespace

IWbemClassObject* NewObject(ObjectData data) {
  return new WbemObject(std::move(data));
}

IEnumWbemClassObject* NewEnumerator(std::vector<IWbemClassObject*> objects, bool forwardOnly) {
  return new Enumerator(std::move(objects), forwardOnly);
}

}  // namespace plat::wmi
