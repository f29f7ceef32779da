// The parts of the layer's WMI that its files share: the typed values of an object, WMI's own
// class schema, the WQL subset and the objects handed to callers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "win32/com.h"
#include "win32/owners.h"
#include "win32/wmi.h"

namespace plat::wmi {

// A VARIANT that owns what it holds.
class Value {
 public:
  Value() { VariantInit(&variant_); }
  Value(const Value& other) : Value() { VariantCopy(&variant_, &other.variant_); }
  Value& operator=(const Value& other) {
    if (this != &other)
      VariantCopy(&variant_, &other.variant_);
    return *this;
  }
  ~Value() { VariantClear(&variant_); }
  VARIANT* get() { return &variant_; }
  const VARIANT& variant() const { return variant_; }
  bool IsNull() const { return variant_.vt == VT_NULL || variant_.vt == VT_EMPTY; }

 private:
  VARIANT variant_;
};

struct Property {
  std::wstring name;
  CIMTYPE type = CIM_STRING;
  Value value;  // VT_NULL when unset
};

// One property of a class in WMI's schema.
struct PropertySchema {
  const wchar_t* name;
  CIMTYPE type;
  bool key;
};

struct ClassSchema {
  const wchar_t* name;
  std::vector<PropertySchema> properties;
};

// The three namespaces that the system connects to, by their usual spelling.
extern const wchar_t kCimv2[];
extern const wchar_t kWmi[];
extern const wchar_t kStorage[];

// The namespace's name without a server prefix ("\\.\", "//./") and with "\" separators;
// letter case as given.
std::wstring CanonicalNamespace(std::wstring_view nameSpace);
// WMI's own classes of a namespace that the system reads (null when the layer knows none).
const ClassSchema* BuiltinClass(std::wstring_view nameSpace, std::wstring_view className);
// The CIM type named in a "$types" entry ("uint32", "string[]", ...); CIM_ILLEGAL for none.
CIMTYPE CimTypeFromName(std::string_view name);
// A property of `type` from its JSON value as the description writes it (null, a number, text, a
// boolean or an array of them); false when the value does not fit the type.
bool MakeValue(CIMTYPE type, const nlohmann::json& json, Value* value);
// The CIM type of a description value that no schema types: text is a string, a boolean a
// boolean, a whole number sint32 (sint64 when it does not fit), another number real64.
CIMTYPE InferType(const nlohmann::json& json);

// A parsed WQL query.
struct Condition;
struct Query {
  bool allProperties = false;
  std::vector<std::wstring> properties;
  std::wstring className;
  std::shared_ptr<const Condition> where;  // null: every instance
};
// S_OK, or WBEM_E_INVALID_QUERY for text outside the subset.
HRESULT ParseQuery(std::wstring_view text, Query* query);
// Whether an object's properties meet the condition. `lookup` finds a property by name without
// regard to case, null when the object has no such property.
bool Matches(const Condition& condition,
             const std::function<const Property*(std::wstring_view)>& lookup);
// Calls `visit` with every property name that the condition reads.
void ConditionProperties(const Condition& condition,
                         const std::function<void(const std::wstring&)>& visit);

// An object as the caller sees it: an instance (or a class, when `isClass`) with its properties
// in schema order followed by those only the description gives.
struct ObjectData {
  std::wstring nameSpace;
  std::wstring className;
  bool isClass = false;
  std::wstring relativePath;  // empty: none
  std::vector<Property> properties;
};
// A new object with one reference for the caller.
IWbemClassObject* NewObject(ObjectData data);
// A new enumerator that takes over one reference to each of `objects`.
IEnumWbemClassObject* NewEnumerator(std::vector<IWbemClassObject*> objects, bool forwardOnly);

// The input and output parameter classes of a method of a class whose provider the description
// describes; false when no provider serves the method.
bool FindMethod(const std::wstring& nameSpace, std::wstring_view className,
                std::wstring_view method, ObjectData* in, ObjectData* out);
// Runs a method of such a class; WBEM_E_INVALID_METHOD when no provider serves it. `out` gets a
// new output parameter object.
HRESULT RunMethod(const std::wstring& nameSpace, std::wstring_view className,
                  std::wstring_view method, IWbemClassObject* in, IWbemClassObject** out);

}  // namespace plat::wmi
