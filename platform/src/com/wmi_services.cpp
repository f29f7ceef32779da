// The WMI locator and its namespaces, answered from the "wmi" section of the machine description.
// The locator's class is registered with the layer's COM when the layer loads, as the WMI service
// is always there on Windows: every process can create it without registry entries.
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plat/com_object.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "wmi_internal.h"

namespace plat::wmi {

namespace {

using nlohmann::json;

// A null BSTR stands for the empty string in COM, while building a std::wstring from a null
// pointer is undefined, so null becomes an empty text here.
std::wstring Text(const BSTR text) {
  return text == nullptr ? std::wstring() : std::wstring(text);
}

// The description's object for a namespace, matched without regard to letter case; null when the
// description has none.
const json* NamespaceSection(const json& description, std::wstring_view nameSpace) {
  // The pointer returned lies inside `description`, so it is good only while the caller keeps that
  // object alive. A missing "wmi", or one that is not an object, counts as a description without
  // namespaces.
  auto wmi = description.find("wmi");
  if (wmi == description.end() || !wmi->is_object())
    return nullptr;
  // The key is put through CanonicalNamespace before the comparison, so `nameSpace` must already
  // be in that form. ResolveNamespace sees to this for the names that Services keeps.
  for (auto it = wmi->begin(); it != wmi->end(); ++it)
    if (it->is_object() && EqualsNoCase(CanonicalNamespace(FromUtf8(it.key())), nameSpace))
      return &*it;
  return nullptr;
}

// The three known namespaces exist even when the description says nothing of them; another name
// needs a section of its own. `*resolved` is written only on success: a known name comes back in
// the constant's spelling, another in the spelling asked for, which is enough because later
// lookups ignore letter case.
bool ResolveNamespace(const json& description, std::wstring_view requested,
                      std::wstring* resolved) {
  std::wstring name = CanonicalNamespace(requested);
  for (const wchar_t* known : {kCimv2, kWmi, kStorage}) {
    if (EqualsNoCase(name, known)) {
      *resolved = known;
      return true;
    }
  }
  // An empty name is turned away before the lookup, since a key that reduces to nothing would
  // otherwise match it.
  if (name.empty() || NamespaceSection(description, name) == nullptr)
    return false;
  *resolved = name;
  return true;
}

// A member of a JSON object by name without regard to letter case.
const json* MemberNoCase(const json& object, std::wstring_view name) {
  // FindClass passes whatever "$types" holds, so a value of another kind has to be taken as having
  // no members.
  if (!object.is_object())
    return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualsNoCase(FromUtf8(it.key()), name))
      return &*it;
  return nullptr;
}

// Both sides of a lookup in `propertyIndex` must go through this function, because the map
// compares the folded texts exactly.
std::wstring Folded(std::wstring_view name) {
  std::wstring folded(name);
  for (wchar_t& c : folded)
    c = FoldCase(c);
  return folded;
}

// What a namespace knows of one class: its properties with their types, its keys, and the
// description's instances.
struct ClassView {
  // The built-in schema's spelling when there is one, otherwise the description's. MakeInstance
  // starts the paths it builds with it.
  std::wstring name;
  std::vector<std::pair<std::wstring, CIMTYPE>> properties;
  std::vector<std::wstring> keys;
  // Points into the description given to FindClass, so the view must not outlive that description.
  // Null when the description has no array for the class.
  const json* instances = nullptr;
  // Folded property name to its place in `properties`.
  std::unordered_map<std::wstring, size_t> propertyIndex;
};

// Gathers the view from three sources: the built-in schema, the class's entry under "$types", and
// the array named after the class. One of them is enough for the class to exist; false means that
// none was found. The view must come in freshly made, because properties and keys are appended to
// it and a name already set can be kept.
bool FindClass(const json& description, const std::wstring& nameSpace, std::wstring_view className,
               ClassView* view) {
  const json* section = NamespaceSection(description, nameSpace);
  const ClassSchema* builtin = BuiltinClass(nameSpace, className);
  const json* typeSection = nullptr;
  if (section != nullptr) {
    auto types = section->find("$types");
    if (types != section->end())
      typeSection = MemberNoCase(*types, className);
  }
  const json* instances = nullptr;
  if (section != nullptr) {
    for (auto it = section->begin(); it != section->end(); ++it) {
      // rfind with position 0 is a starts-with test. It keeps "$types" and other names with a
      // leading '$' from being taken for classes.
      if (it.key().rfind('$', 0) == 0 || !it->is_array())
        continue;
      if (EqualsNoCase(FromUtf8(it.key()), className)) {
        instances = &*it;
        if (builtin == nullptr && view->name.empty())
          view->name = FromUtf8(it.key());
      }
    }
  }
  if (builtin == nullptr && typeSection == nullptr && instances == nullptr)
    return false;

  // Keys come from the built-in schema alone. A class known only from the description therefore
  // has none, and its instances get a path only from a "__RELPATH" member of their own.
  if (builtin != nullptr) {
    view->name = builtin->name;
    for (const PropertySchema& property : builtin->properties) {
      view->properties.emplace_back(property.name, property.type);
      if (property.key)
        view->keys.push_back(property.name);
    }
  } else if (view->name.empty()) {
    // Reached when "$types" supplied the class but no array gave it a name. The members are
    // searched again because MemberNoCase returns the value without its key, and the key holds the
    // spelling to report.
    auto it = section->find("$types");
    for (auto member = it->begin(); member != it->end(); ++member)
      if (EqualsNoCase(FromUtf8(member.key()), className))
        view->name = FromUtf8(member.key());
  }
  // The description's types are laid over the built-in ones: a name already present takes the new
  // type and keeps its place, a new name goes to the end. With A and B built in, entries for "b"
  // and "C" give A, B with its new type, then C. Entries that are not strings, or that name an
  // unknown type, are passed over.
  if (typeSection != nullptr && typeSection->is_object()) {
    for (auto it = typeSection->begin(); it != typeSection->end(); ++it) {
      if (!it->is_string())
        continue;
      CIMTYPE type = CimTypeFromName(it->get_ref<const std::string&>());
      if (type == CIM_ILLEGAL)
        continue;
      std::wstring name = FromUtf8(it.key());
      bool replaced = false;
      for (auto& property : view->properties) {
        if (EqualsNoCase(property.first, name)) {
          property.second = type;
          replaced = true;
        }
      }
      if (!replaced)
        view->properties.emplace_back(name, type);
    }
  }
  view->instances = instances;
  // Built last, when no more properties can be added, so that the stored places match the final
  // vector. If two names fold alike, emplace keeps the first one's place.
  for (size_t i = 0; i < view->properties.size(); ++i)
    view->propertyIndex.emplace(Folded(view->properties[i].first), i);
  return true;
}

// The key value as an object path writes it: texts quoted with "\" and '"' escaped.
std::wstring PathValue(const Property& property) {
  const VARIANT& v = property.value.variant();
  CIMTYPE type = property.type;
  if (v.vt == VT_BSTR) {
    std::wstring text = v.bstrVal ? v.bstrVal : L"";
    // WMI carries 64-bit integers as decimal text in a BSTR. They are still numbers, so they enter
    // the path without quotes.
    if (type == CIM_UINT64 || type == CIM_SINT64)
      return text;
    // The text a\b comes out as "a\\b", quotes included. GetObject compares whole paths as text,
    // so a change to this escaping changes which paths find an instance.
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
      if (c == L'\\' || c == L'"')
        quoted.push_back(L'\\');
      quoted.push_back(c);
    }
    return quoted + L"\"";
  }
  if (v.vt == VT_BOOL)
    return v.boolVal ? L"TRUE" : L"FALSE";
  if (v.vt == VT_UI1)
    return std::to_wstring(v.bVal);
  if (v.vt == VT_I2)
    return std::to_wstring(v.iVal);
  // lVal is signed, so an unsigned value above 2147483647 is held as a negative one: 3000000000 is
  // stored as -1294967296, and the cast brings it back.
  if (type == CIM_UINT32)
    return std::to_wstring(static_cast<ULONG>(v.lVal));
  // The remaining kinds are read as signed 32-bit integers. A null key also ends here, but its
  // text does not matter, as MakeInstance drops a path that has a null key.
  return std::to_wstring(v.lVal);
}

// Lays out the class's properties first, in the view's order, then the members that the class does
// not declare, and settles the relative path last because it is built from the finished values. A
// declared property that the instance lacks is still present, with a null value.
ObjectData MakeInstance(const std::wstring& nameSpace, const ClassView& view,
                        const json& instance) {
  ObjectData data;
  data.nameSpace = nameSpace;
  data.className = view.name;
  // One pass over the instance's members, each name converted once: the first member of each
  // property's name (in any case) is its value, the others that no property names follow it.
  std::vector<const json*> values(view.properties.size(), nullptr);
  std::vector<std::pair<std::wstring, const json*>> extras;
  std::unordered_set<std::wstring> extraNames;
  const json* relativePath = nullptr;
  if (instance.is_object()) {
    for (auto it = instance.begin(); it != instance.end(); ++it) {
      std::wstring name = FromUtf8(it.key());
      std::wstring folded = Folded(name);
      // The literal is in lower case, so this test relies on FoldCase folding to lower case.
      if (folded == L"__relpath" && relativePath == nullptr)
        relativePath = &*it;
      if (auto known = view.propertyIndex.find(folded); known != view.propertyIndex.end()) {
        if (values[known->second] == nullptr)
          values[known->second] = &*it;
        continue;
      }
      // Undeclared names with a leading "__" belong to WMI's system properties and do not become
      // ordinary ones. insert tells whether the folded name is new, so of "Size" and "SIZE" only
      // the first one met is kept.
      if (name.rfind(L"__", 0) == 0 || !extraNames.insert(std::move(folded)).second)
        continue;
      extras.emplace_back(std::move(name), &*it);
    }
  }
  for (size_t i = 0; i < view.properties.size(); ++i) {
    const auto& [name, type] = view.properties[i];
    Property property;
    property.name = name;
    property.type = type;
    const json* value = values[i];
    // A missing member skips both conversions and ends as null. When the second conversion
    // succeeds, the type is changed along with the value, so that it still describes what the
    // variant holds.
    if (value == nullptr || !MakeValue(type, *value, &property.value)) {
      // A value of another kind than the type says keeps its own kind rather than vanish.
      if (value != nullptr && MakeValue(InferType(*value), *value, &property.value)) {
        property.type = InferType(*value);
      } else {
        // VariantClear releases what the variant may hold and leaves it VT_EMPTY. The tag is then
        // set to VT_NULL, which is how WMI marks a property without a value.
        VariantClear(property.value.get());
        property.value.get()->vt = VT_NULL;
      }
    }
    data.properties.push_back(std::move(property));
  }
  for (auto& [name, value] : extras) {
    Property property;
    property.name = std::move(name);
    property.type = InferType(*value);
    if (!MakeValue(property.type, *value, &property.value)) {
      VariantClear(property.value.get());
      property.value.get()->vt = VT_NULL;
    }
    data.properties.push_back(std::move(property));
  }
  // A path written in the description wins over a built one, which also lets a class without keys
  // have instances that GetObject can find.
  if (relativePath != nullptr && relativePath->is_string()) {
    data.relativePath = FromUtf8(relativePath->get_ref<const std::string&>());
  } else if (!view.keys.empty()) {
    std::wstring path = view.name + L".";
    bool complete = true;
    // The outer loop runs over the keys, so the path follows the schema's key order whatever the
    // order of the members. For a class Disk with keys Id and Part, valued "a" and 3, it gives
    // Disk.Id="a",Part=3.
    for (size_t i = 0; i < view.keys.size(); ++i) {
      for (const Property& property : data.properties) {
        if (!EqualsNoCase(property.name, view.keys[i]))
          continue;
        complete = complete && !property.value.IsNull();
        path += (i ? L"," : L"") + property.name + L"=" + PathValue(property);
      }
    }
    // With a null key the path would not identify the instance, so the instance is left without
    // one and GetObject passes it over.
    if (complete)
      data.relativePath = path;
  }
  return data;
}

// Converts the whole array on each call, even when the caller wants a single instance. Elements
// that are not objects are skipped, and a class without an array gives an empty vector.
std::vector<ObjectData> Instances(const std::wstring& nameSpace, const ClassView& view) {
  std::vector<ObjectData> instances;
  if (view.instances == nullptr)
    return instances;
  for (const json& instance : *view.instances)
    if (instance.is_object())
      instances.push_back(MakeInstance(nameSpace, view, instance));
  return instances;
}

// Undeclared members exist only on the instances that carry them, so the instances are searched
// after the view. One instance with the member is enough to make the name valid for the whole
// query. System names, with a leading "__", are accepted without a lookup.
bool KnowsProperty(const ClassView& view, const std::vector<ObjectData>& instances,
                   const std::wstring& name) {
  if (name.rfind(L"__", 0) == 0)
    return true;
  for (const auto& property : view.properties)
    if (EqualsNoCase(property.first, name))
      return true;
  for (const ObjectData& instance : instances)
    for (const Property& property : instance.properties)
      if (EqualsNoCase(property.name, name))
        return true;
  return false;
}

// One connected namespace. It keeps only the namespace's name and asks for the description again
// on each call that needs it, so an edited machine.json shows up in the next call. GetObject and
// Run both go through FindClass and Instances; CreateInstanceEnum and ExecQuery differ only in how
// they make the Query for Run.
class Services final : public plat::ComObject<IWbemServices, IID_IWbemServices> {
 public:
  explicit Services(std::wstring nameSpace) : nameSpace_(std::move(nameSpace)) {}

  HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR nameSpace, LONG, IWbemContext*,
                                          IWbemServices** workingNamespace,
                                          IWbemCallResult** result) override {
    if (result != nullptr)
      *result = nullptr;
    if (nameSpace == nullptr || workingNamespace == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    std::wstring resolved;
    // The name is taken relative to this namespace: from a\b, asking for c looks up a\b\c. The
    // temporary description lives to the end of this condition, which is long enough because
    // `resolved` is a copy.
    if (!ResolveNamespace(*SharedMachineDescription(), nameSpace_ + L"\\" + Text(nameSpace),
                          &resolved))
      return WBEM_E_INVALID_NAMESPACE;
    *workingNamespace = new Services(resolved);
    return WBEM_S_NO_ERROR;
  }

  // Calls that take an object sink, and those that change classes or instances, answer
  // WBEM_E_NOT_SUPPORTED and leave their output arguments untouched. Reading goes through the
  // synchronous calls.
  HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override {
    return WBEM_E_NOT_SUPPORTED;
  }

  // Answers a bare class name with the class itself and a path with keys with the matching
  // instance. ExecMethod relies on the difference between an unknown class and a missing instance
  // being told by the error code alone, with `*object` null in both cases.
  HRESULT STDMETHODCALLTYPE GetObject(const BSTR objectPath, LONG, IWbemContext*,
                                      IWbemClassObject** object,
                                      IWbemCallResult** result) override {
    if (result != nullptr)
      *result = nullptr;
    if (object == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    *object = nullptr;
    std::wstring path = RelativePath(Text(objectPath));
    if (path.empty())
      return WBEM_E_INVALID_OBJECT_PATH;
    // The class name ends at the first '.' or '='. Without either, `end` is npos, substr takes the
    // whole path as the class name, and the class object is returned.
    size_t end = path.find_first_of(L".=");
    // The view below points into it: it lives to the end of the call.
    const std::shared_ptr<const json> sharedDescription = SharedMachineDescription();
    const json& description = *sharedDescription;
    ClassView view;
    if (!FindClass(description, nameSpace_, path.substr(0, end), &view))
      return WBEM_E_INVALID_CLASS;
    if (end == std::wstring::npos) {
      ObjectData cls;
      cls.nameSpace = nameSpace_;
      cls.className = view.name;
      cls.isClass = true;
      cls.relativePath = view.name;
      // A class object shows names and types only; its values are null because they belong to
      // instances.
      for (const auto& [name, type] : view.properties) {
        Property property;
        property.name = name;
        property.type = type;
        property.value.get()->vt = VT_NULL;
        cls.properties.push_back(std::move(property));
      }
      *object = NewObject(std::move(cls));
      return WBEM_S_NO_ERROR;
    }
    for (ObjectData& instance : Instances(nameSpace_, view)) {
      // Paths are compared as whole texts, ignoring letter case even inside key values. Keys in
      // another order or with other quoting do not match.
      if (!instance.relativePath.empty() && EqualsNoCase(instance.relativePath, path)) {
        *object = NewObject(std::move(instance));
        return WBEM_S_NO_ERROR;
      }
    }
    return WBEM_E_NOT_FOUND;
  }

  HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*,
                                           IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*,
                                     IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*,
                                          IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*,
                                        IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*,
                                             IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*,
                                            IEnumWbemClassObject**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*,
                                                 IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*,
                                        IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*,
                                             IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*,
                                           IWbemCallResult**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*,
                                                IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }

  // The same as the query "SELECT * FROM className". Run checks `enumerator` and clears it, so
  // that is not repeated here.
  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR className, LONG flags, IWbemContext*,
                                               IEnumWbemClassObject** enumerator) override {
    if (className == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    Query query;
    query.allProperties = true;
    query.className = className;
    return Run(query, flags, enumerator);
  }

  HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*,
                                                    IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }

  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR queryLanguage, const BSTR query, LONG flags,
                                      IWbemContext*, IEnumWbemClassObject** enumerator) override {
    if (enumerator != nullptr)
      *enumerator = nullptr;
    if (queryLanguage == nullptr || query == nullptr || enumerator == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    if (!EqualsNoCase(queryLanguage, L"WQL"))
      return WBEM_E_INVALID_QUERY_TYPE;
    Query parsed;
    HRESULT hr = ParseQuery(query, &parsed);
    if (FAILED(hr))
      return hr;
    return Run(parsed, flags, enumerator);
  }

  HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                           IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                  IEnumWbemClassObject**) override {
    return WBEM_E_NOT_SUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                       IWbemObjectSink*) override {
    return WBEM_E_NOT_SUPPORTED;
  }

  HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR objectPath, const BSTR methodName, LONG,
                                       IWbemContext* context, IWbemClassObject* inParameters,
                                       IWbemClassObject** outParameters,
                                       IWbemCallResult** callResult) override {
    if (outParameters != nullptr)
      *outParameters = nullptr;
    if (callResult != nullptr)
      *callResult = nullptr;
    if (objectPath == nullptr || methodName == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    // The target is fetched first so that a path to nothing fails before a method runs. A missing
    // class or instance is reported as a bad path, since to this call the path is the argument at
    // fault.
    ComPtr<IWbemClassObject> target;
    HRESULT hr = GetObject(objectPath, 0, context, target.GetAddressOf(), nullptr);
    if (hr == WBEM_E_NOT_FOUND || hr == WBEM_E_INVALID_CLASS)
      return WBEM_E_INVALID_OBJECT_PATH;
    if (FAILED(hr))
      return hr;
    // Read back from the object rather than cut from the path, so RunMethod gets the class name in
    // the view's spelling.
    Value className;
    if (FAILED(target->Get(L"__CLASS", 0, className.get(), nullptr, nullptr)) ||
        className.variant().vt != VT_BSTR)
      return WBEM_E_INVALID_METHOD;
    // RunMethod receives the class name but not the instance, so the keys in the path decide only
    // whether the call goes ahead.
    return RunMethod(nameSpace_, className.variant().bstrVal, methodName, inParameters,
                     outParameters);
  }

 private:
  ~Services() = default;

  // "\\server\namespace:Class.Key=..." names an object of this namespace by its relative path.
  static std::wstring RelativePath(const std::wstring& path) {
    // Only a colon before the first quote ends a namespace. In \\.\ns:Disk.Id="C:" the part after
    // "ns:" is kept, while Disk.Id="C:" stays whole because its colon lies inside the quotes.
    // Without a quote, find gives npos, which is greater than any colon's place.
    size_t colon = path.find(L':');
    if (colon != std::wstring::npos && path.find(L'"') > colon)
      return path.substr(colon + 1);
    return path;
  }

  // Builds all instances, checks the names that the query uses, then filters, trims and wraps
  // them. The instances come before the check because KnowsProperty looks into them.
  HRESULT Run(const Query& query, LONG flags, IEnumWbemClassObject** enumerator) {
    if (enumerator == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    *enumerator = nullptr;
    // The view below points into it: it lives to the end of the call.
    const std::shared_ptr<const json> sharedDescription = SharedMachineDescription();
    const json& description = *sharedDescription;
    ClassView view;
    if (!FindClass(description, nameSpace_, query.className, &view)) {
      // The description lists what this machine has: a class it does not know is one with no
      // instances here, which callers see as an empty answer rather than a failed query.
      *enumerator = NewEnumerator({}, (flags & WBEM_FLAG_FORWARD_ONLY) != 0);
      return WBEM_S_NO_ERROR;
    }
    std::vector<ObjectData> instances = Instances(nameSpace_, view);

    bool known = true;
    for (const std::wstring& name : query.properties)
      known = known && KnowsProperty(view, instances, name);
    // Names in the condition are checked like the selected ones. A misspelt property thus fails
    // the whole query instead of quietly matching nothing.
    if (query.where)
      ConditionProperties(*query.where, [&](const std::wstring& name) {
        known = known && KnowsProperty(view, instances, name);
      });
    if (!known)
      return WBEM_E_INVALID_QUERY;

    std::vector<IWbemClassObject*> objects;
    for (ObjectData& instance : instances) {
      if (query.where) {
        // Gives null for a property that this instance lacks, which can happen when the name was
        // accepted because another instance has it.
        auto lookup = [&](std::wstring_view name) -> const Property* {
          for (const Property& property : instance.properties)
            if (EqualsNoCase(property.name, name))
              return &property;
          return nullptr;
        };
        if (!Matches(*query.where, lookup))
          continue;
      }
      // Trimming has to follow the condition: "SELECT A FROM C WHERE B = 1" needs B's value for
      // the test, and Project clears it.
      if (!query.allProperties)
        Project(query.properties, view.keys, &instance);
      objects.push_back(NewObject(std::move(instance)));
    }
    *enumerator = NewEnumerator(std::move(objects), (flags & WBEM_FLAG_FORWARD_ONLY) != 0);
    return WBEM_S_NO_ERROR;
  }

  // A query that names its properties gets the class's other properties unset, and a path only
  // when it selected every key.
  static void Project(const std::vector<std::wstring>& selected,
                      const std::vector<std::wstring>& keys, ObjectData* instance) {
    auto isSelected = [&](const std::wstring& name) {
      for (const std::wstring& wanted : selected)
        if (EqualsNoCase(wanted, name))
          return true;
      return false;
    };
    // Unselected properties keep their name, type and place; only the value goes.
    for (Property& property : instance->properties) {
      if (!isSelected(property.name)) {
        VariantClear(property.value.get());
        property.value.get()->vt = VT_NULL;
      }
    }
    // Starts as false for a class without keys, so a named selection also drops a path that came
    // from the description. With the key Id, selecting "id" and Name keeps the path, while
    // selecting Name alone clears it.
    bool allKeys = !keys.empty();
    for (const std::wstring& key : keys)
      allKeys = allKeys && isSelected(key);
    if (!allKeys)
      instance->relativePath.clear();
  }

  std::wstring nameSpace_;
};

class Locator final : public plat::ComObject<IWbemLocator, IID_IWbemLocator> {
 public:
  // Only the namespace decides the result; user, password, locale, flags, authority and context
  // play no part. `*services` is null on each failure after the first check.
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR networkResource, const BSTR, const BSTR,
                                          const BSTR, LONG, const BSTR, IWbemContext*,
                                          IWbemServices** services) override {
    if (services == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    if (networkResource == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    std::wstring resolved;
    if (!ResolveNamespace(*SharedMachineDescription(), networkResource, &resolved))
      return WBEM_E_INVALID_NAMESPACE;
    *services = new Services(resolved);
    return WBEM_S_NO_ERROR;
  }

 private:
  ~Locator() = default;
};

// Lives for the whole process, like the WMI service it stands for.
class LocatorFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    // Returns the pointer without counting a reference, as the factory is a static object that no
    // count could free.
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Constant values, since nothing is counted. Release must not return 0, which would tell a
  // caller that the object is gone.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
      return CLASS_E_NOAGGREGATION;
    // The new locator starts with one reference, held here. QueryInterface adds the caller's, and
    // Release drops ours, so a locator that lacks the wanted interface is destroyed at once.
    auto* locator = new Locator;
    HRESULT hr = locator->QueryInterface(riid, object);
    locator->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Initialising this constant is what runs the registration, before any code asks for the locator's
// class by way of this module's normal start-up.
const bool registered = [] {
  // Static, because COM keeps the pointer after the lambda has returned.
  static LocatorFactory factory;
  DWORD cookie = 0;
  return SUCCEEDED(CoRegisterClassObject(CLSID_WbemLocator, &factory,
                                         CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie));
}();

}  // namespace

}  // namespace plat::wmi
