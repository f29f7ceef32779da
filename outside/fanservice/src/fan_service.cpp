// The fan-control service "KovoFanControlService.FanControlManager" as an automation server: the
// manager, its controls, their profiles, fan curves and points, thermal weights and temperature
// sources. Every object is a live view of the service's state (service_state.h): a point reached
// once and written later writes the stored point, and a curve passed back to the service is
// recognised as the service's own. Every put and call goes to the journal (service_journal.h);
// faults switched on by a test fail single members (service_faults.h). A failing member answers
// its HRESULT, or DISP_E_EXCEPTION with the EXCEPINFO filled in when the caller passes one.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "plat/dispatch_object.h"
#include "plat/text.h"
#include "service_faults.h"
#include "service_journal.h"
#include "service_state.h"
#include "win32.h"

namespace fan_service {
namespace {

using nlohmann::json;
using plat::DispatchArguments;

// The class that DllGetClassObject serves; a request for another one is refused there.
constexpr CLSID kManagerClass = {
    0x3E8B5C21, 0x7A4D, 0x4C19, {0x8F, 0x62, 0x1D, 0x9E, 0x4B, 0x70, 0xA5, 0x3C}};
// Lets the service find its own curve object behind an IDispatch it is handed.
constexpr IID kCurveIdentity = {
    0x6A0F2D94, 0x51C8, 0x4E7B, {0xB3, 0x1E, 0x82, 0x5D, 0x0C, 0x96, 0xF4, 0x27}};

// Getters register for both flags because late-bound callers often cannot tell a property read
// from a call: Item(0) may arrive as either, or with both bits set.
constexpr WORD kGet = DISPATCH_PROPERTYGET | DISPATCH_METHOD;

// Static TLS: this module is loaded at run time, and dynamic TLS of such modules trips the leak
// checker's thread walk.
[[gnu::tls_model("initial-exec")]] thread_local std::string lastError;
// The member handlers receive no flags, so Invoke leaves them here for IsPut. Being per thread,
// calls running on different threads do not see each other's flags.
[[gnu::tls_model("initial-exec")]] thread_local WORD currentFlags = 0;

// Whether the member now being served is written to.
bool IsPut() {
  // A bit test, not an equality test, since a caller may combine flags.
  return (currentFlags & DISPATCH_PROPERTYPUT) != 0;
}

// The type a member has on both sides: ValueOf turns an argument into JSON by it, SetResult turns
// JSON into a result by it.
enum class Kind { Int, UInt, Bool, Text };

// A reader answers an HRESULT from the state as it is.
using Reader = std::function<HRESULT(const json& state, VARIANT* result)>;
// A change answers an HRESULT and says whether it changed the state; on failure the state stays
// as it was.
using Change = std::function<HRESULT(json& state, VARIANT* result, bool* changed)>;

// Converts one argument to `type`; false means a missing index, a null argument or a failed
// conversion. Callers ask for VT_I4, VT_UI4 and VT_BOOL, which own no memory, so none of them
// clears `out` afterwards.
bool ArgAs(const DispatchArguments& arguments, size_t index, VARTYPE type, VARIANT* out) {
  if (index >= arguments.size())
    return false;
  VARIANT* argument = plat::ReferencedVariant(arguments[index]);
  if (argument == nullptr)
    return false;
  // VariantChangeType clears its destination first, so an uninitialised one could make it free a
  // garbage pointer.
  VariantInit(out);
  return SUCCEEDED(VariantChangeType(out, argument, 0, type));
}

// On failure `value` is left unwritten. Callers pass uninitialised variables, so they must return
// before reading them.
bool ArgInt(const DispatchArguments& arguments, size_t index, int32_t* value) {
  VARIANT converted;
  if (!ArgAs(arguments, index, VT_I4, &converted))
    return false;
  *value = converted.lVal;
  return true;
}

// Declared early because ServiceObject::Method journals its arguments, while the definition needs
// CurveObject, which itself derives from ServiceObject.
json Described(const DispatchArguments& arguments);

// A null `result` means the caller wants no answer. Clearing first releases whatever the VARIANT
// held before it is overwritten.
void SetResultBool(VARIANT* result, bool value) {
  if (result == nullptr)
    return;
  VariantClear(result);
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// A value of the wrong JSON type gives zero, false or empty text instead of throwing, so a member
// missing from the state, read as null, answers 0. Bool also accepts numbers: 2 reads as true.
void SetResult(VARIANT* result, Kind kind, const json& value) {
  switch (kind) {
    case Kind::Int:
      plat::SetResultInt32(result, value.is_number() ? value.get<int32_t>() : 0);
      break;
    case Kind::UInt:
      plat::SetResultUInt32(result, value.is_number() ? value.get<uint32_t>() : 0);
      break;
    case Kind::Bool:
      SetResultBool(result, value.is_boolean() ? value.get<bool>()
                                               : value.is_number() && value.get<int>() != 0);
      break;
    case Kind::Text:
      plat::SetResultText(result,
                          plat::FromUtf8(value.is_string() ? value.get<std::string>() : ""));
      break;
  }
}

// The inverse of SetResult. `value` is written only on success.
bool ValueOf(const DispatchArguments& arguments, size_t index, Kind kind, json* value) {
  VARIANT converted;
  switch (kind) {
    case Kind::Int:
      if (!ArgAs(arguments, index, VT_I4, &converted))
        return false;
      *value = converted.lVal;
      return true;
    case Kind::UInt:
      if (!ArgAs(arguments, index, VT_UI4, &converted))
        return false;
      *value = converted.ulVal;
      return true;
    // VARIANT_TRUE is -1, so the comparison with VARIANT_FALSE yields a plain JSON true or false.
    case Kind::Bool:
      if (!ArgAs(arguments, index, VT_BOOL, &converted))
        return false;
      *value = converted.boolVal != VARIANT_FALSE;
      return true;
    // Text is kept as UTF-8 in the state, the encoding nlohmann::json expects of its strings, and
    // SetResult converts it back.
    case Kind::Text: {
      std::wstring text;
      if (!plat::ReadText(arguments, index, &text))
        return false;
      *value = plat::ToUtf8(text);
      return true;
    }
  }
  // Each enumerator returns above; this covers a value outside the enum.
  return false;
}

// MemberOf returns references, so an absent member needs an object that outlives the call. It is
// never deleted and so stays valid during process shutdown too.
const json& NullValue() {
  static const auto* value = new json();
  return *value;
}

// Stands in for a missing curve or number list on the read side, where an empty array may not be
// put into the state.
const json& EmptyList() {
  static const auto* value = new json(json::array());
  return *value;
}

// A member as operator[] finds it, for reading: a missing member and every member of null read as
// null, without adding them; anything else than an object or null throws as operator[] does.
const json& MemberOf(const json& parent, const char* key) {
  if (parent.is_object()) {
    const auto found = parent.find(key);
    return found == parent.end() ? NullValue() : *found;
  }
  if (!parent.is_null()) {
    // The non-const operator[] throws type_error for an array, number or text. It runs on a copy
    // because the parent is const; Get catches the exception and answers E_FAIL.
    json copy = parent;
    (void)copy[key];
  }
  return NullValue();
}

// The writing overload adds a missing key as null and turns a null parent into an object, so a put
// can create a member the state did not have yet. Constness of the state picks the overload in the
// templates below.
json& MemberOf(json& parent, const char* key) {
  return parent[key];
}

// The navigation below reads a const state and writes a mutable one.
template <typename Json>
Json* ControlAt(Json& state, int control) {
  Json& controls = MemberOf(state, "controls");
  // The sign is tested before the cast to size_t. Objects outside any control use control -1 and
  // get null here.
  if (!controls.is_array() || control < 0 || static_cast<size_t>(control) >= controls.size())
    return nullptr;
  // The pointer leads into the state's own array, so it holds only while that array is neither
  // resized nor replaced.
  return &controls[static_cast<size_t>(control)];
}

// Null covers a missing control as well as a missing profile, so a non-null result also proves
// that the control exists.
template <typename Json>
Json* ProfileAt(Json& state, int control, int profile) {
  Json* c = ControlAt(state, control);
  if (c == nullptr)
    return nullptr;
  Json& profiles = MemberOf(*c, "profiles");
  if (!profiles.is_array() || profile < 0 || static_cast<size_t>(profile) >= profiles.size())
    return nullptr;
  return &profiles[static_cast<size_t>(profile)];
}

// For writing: a missing or non-array curve becomes an empty array in the state, so that push_back
// and size work on what is returned. Null means only that the profile does not exist.
json* CurveAt(json& state, int control, int profile, bool extra) {
  json* p = ProfileAt(state, control, profile);
  if (p == nullptr)
    return nullptr;
  json& curve = (*p)[extra ? "extraCurve" : "curve"];
  if (!curve.is_array())
    curve = json::array();
  return &curve;
}

// For reading: the state must not change, so the shared empty list takes the place of a missing
// curve. Either overload then gives a size of 0.
const json* CurveAt(const json& state, int control, int profile, bool extra) {
  const json* p = ProfileAt(state, control, profile);
  if (p == nullptr)
    return nullptr;
  const json& curve = MemberOf(*p, extra ? "extraCurve" : "curve");
  return curve.is_array() ? &curve : &EmptyList();
}

// The base of every object of the service.
class ServiceObject : public plat::DispatchObject {
 public:
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override {
    // Get and Put fill in a text only when none is set, so one left from an earlier call on this
    // thread would be reported for this failure.
    lastError.clear();
    // Must be set before the base class runs the handler, which asks IsPut whether it is a read or
    // a write.
    currentFlags = flags;
    HRESULT hr = DispatchObject::Invoke(dispid, riid, lcid, flags, parameters, result, exception,
                                        argumentError);
    if (FAILED(hr) && exception != nullptr) {
      *exception = EXCEPINFO{};
      // The member's own HRESULT survives in scode, since the return value becomes
      // DISP_E_EXCEPTION.
      exception->scode = hr;
      // By the automation rules the caller frees the strings in EXCEPINFO, so nothing here
      // releases them.
      exception->bstrSource = SysAllocString(L"KovoFanControlService");
      std::wstring text = plat::FromUtf8(lastError.empty() ? "the member failed" : lastError);
      exception->bstrDescription = SysAllocString(text.c_str());
      return DISP_E_EXCEPTION;
    }
    // Without an EXCEPINFO the caller sees the raw HRESULT, and the text in lastError is not
    // passed on.
    return hr;
  }

 protected:
  // `control` is the index used for state lookups and fault matching, -1 for objects above the
  // controls; `path` names the object in the journal and in error texts.
  ServiceObject(int control, std::string path) : control_(control), path_(std::move(path)) {}

  // The manager has an empty path, so its members stand alone. Deeper down the parts add up, as in
  // Controls[0].Profiles[1].FanCurve[2].Speed.
  std::string Where(const std::string& member) const {
    return path_.empty() ? member : path_ + "." + member;
  }

  // A get: faults first, then the reader, on the state as this process last saw it change.
  HRESULT Get(const std::string& member, VARIANT* result, const Reader& body) {
    HRESULT hr = E_FAIL;
    try {
      // The shared pointer keeps this snapshot alive while the reader follows pointers into it.
      const std::shared_ptr<const json> state = ServiceState::Read();
      // A matching fault replaces the answer, and the reader is not run at all.
      std::optional<HRESULT> fault = FindFault(*state, "get", member, control_);
      hr = fault ? *fault : body(*state, result);
      // A text set by the reader, such as one naming an index out of range, is more exact and is
      // kept.
      if (FAILED(hr) && lastError.empty())
        lastError = Where(member) + " failed";
    } catch (const std::exception& e) {
      // Exceptions must not cross the COM boundary, so JSON errors become E_FAIL with the
      // exception's text.
      lastError = Where(member) + ": " + e.what();
      hr = E_FAIL;
    }
    return hr;
  }

  // A put or a call: faults first, then the change, under the write lock; it goes to the journal
  // whatever it answered.
  HRESULT Put(const std::string& op, const std::string& member, const json& arguments,
              VARIANT* result, const Change& body) {
    const std::string where = Where(member);
    HRESULT hr = E_FAIL;
    try {
      ServiceState::Update([&](json& state) {
        // A fault ends the update before the body runs, so the state is untouched and false is
        // returned.
        if (std::optional<HRESULT> fault = FindFault(state, op, member, control_)) {
          hr = *fault;
          return false;
        }
        bool changed = false;
        hr = body(state, result, &changed);
        // A failed body may already have altered the state, if only by adding a missing key on the
        // way to its target. It therefore leaves by Rollback instead of returning false.
        if (FAILED(hr))
          throw Rollback{};
        return changed;
      });
      if (FAILED(hr) && lastError.empty())
        lastError = where + " failed";
    } catch (const std::exception& e) {
      lastError = where + ": " + e.what();
      hr = E_FAIL;
    }
    // Comes after the update because the line carries the final HRESULT. An error while writing it
    // is swallowed, so the caller still gets the member's own answer.
    try {
      JournalLine(op, where, arguments, hr);
    } catch (...) {
    }
    return hr;
  }

  // `locate` takes the state, const or not, and gives the value or null.
  template <typename Locate>
  void Property(const wchar_t* name, WORD kinds, Locate locate, Kind kind) {
    std::string member = plat::ToUtf8(name);
    // The handler outlives this call, so `locate`, `kind` and `member` are captured by copy.
    AddMember(name, kinds, [=, this](DispatchArguments& arguments, VARIANT* result) {
      if (IsPut()) {  // the value comes last
        if (arguments.empty())
          return DISP_E_BADPARAMCOUNT;
        json value;
        if (!ValueOf(arguments, arguments.size() - 1, kind, &value))
          return DISP_E_TYPEMISMATCH;
        // The journal receives the converted value: a put of 7 is recorded as [7].
        return Put("put", member, json::array({value}), nullptr,
                   [&](json& state, VARIANT*, bool* changed) {
                     // `locate` is called with a mutable state here and a const one in the get
                     // below, so it must be generic and return a pointer of matching constness.
                     json* target = locate(state);
                     // The object holds only indices, so its target can be absent by the time it
                     // is used.
                     if (target == nullptr)
                       return DISP_E_BADINDEX;
                     *changed = *target != value;
                     *target = value;
                     return S_OK;
                   });
      }
      // Capturing by reference is enough here, since Get runs the reader before it returns.
      return Get(member, result, [&](const json& state, VARIANT* answer) {
        const json* target = locate(state);
        if (target == nullptr)
          return DISP_E_BADINDEX;
        SetResult(answer, kind, *target);
        return S_OK;
      });
    });
  }

  // A method changes nothing outside its own control, so that is what tells whether it changed
  // the state.
  void Method(const wchar_t* name,
              std::function<HRESULT(DispatchArguments&, json&, VARIANT*)> body) {
    std::string member = plat::ToUtf8(name);
    AddMember(name, DISPATCH_METHOD, [=, this](DispatchArguments& arguments, VARIANT* result) {
      // The arguments are described before the body runs, so the journal shows them as they were
      // passed in.
      return Put("call", member, Described(arguments), result,
                 [&](json& state, VARIANT* answer, bool* changed) {
                   // as_const selects the reading overload, so that looking for the control adds
                   // no key to the state.
                   const json* control = ControlAt(std::as_const(state), control_);
                   // A full copy, because the body edits the control in place and a pointer would
                   // show the edited value on both sides of the comparison.
                   const json before = control != nullptr ? *control : json();
                   const HRESULT hr = body(arguments, state, answer);
                   // Looked up again, since the body may have changed what the first pointer led
                   // to. A body that writes back equal values leaves `changed` false.
                   control = ControlAt(std::as_const(state), control_);
                   *changed = control == nullptr || *control != before;
                   return hr;
                 });
    });
  }

  // Each read makes a new object, and only when no fault is set for the member. The state is not
  // consulted: the child carries indices, and its own members report whether they still exist.
  void Child(const wchar_t* name, std::function<IDispatch*()> make) {
    std::string member = plat::ToUtf8(name);
    AddMember(name, kGet, [=, this](DispatchArguments&, VARIANT* result) {
      return Get(member, result, [&](const json&, VARIANT* answer) {
        plat::SetResultDispatch(answer, make());
        return S_OK;
      });
    });
  }

  int control_;
  std::string path_;
};

class CurveObject;

// The curve behind a dispatch argument, when it is one of this service's curves.
CurveObject* CurveOf(VARIANT* argument);

// One point, addressed by its index and not by its content. If the curve is replaced, the same
// object reads and writes whatever point then has that index.
class PointObject final : public ServiceObject {
 public:
  PointObject(int control, int profile, bool extra, int index, std::string path)
      : ServiceObject(control, std::move(path)) {
    // The outer lambda fixes the key, the inner one is the generic locator Property needs.
    // decltype(&state) makes the return type json* or const json* to match the state, so that
    // nullptr and the found member agree.
    auto locate = [=](const char* key) {
      return [=](auto& state) -> decltype(&state) {
        auto* curve = CurveAt(state, control, profile, extra);
        if (curve == nullptr || index < 0 || static_cast<size_t>(index) >= curve->size())
          return nullptr;
        return &MemberOf((*curve)[static_cast<size_t>(index)], key);
      };
    };
    Property(L"Temperature", kGet | DISPATCH_PROPERTYPUT, locate("temperature"), Kind::Int);
    Property(L"Speed", kGet | DISPATCH_PROPERTYPUT, locate("speed"), Kind::Int);
  }
};

// A curve is named by control, profile and `extra`, which chooses between the profile's "curve"
// and "extraCurve". No points are held here, so two objects for the same curve see each other's
// changes.
class CurveObject final : public ServiceObject {
 public:
  CurveObject(int control, int profile, bool extra, std::string path)
      : ServiceObject(control, path), profile_(profile), extra_(extra) {
    AddMember(L"Count", kGet, [this](DispatchArguments&, VARIANT* result) {
      return Get("Count", result, [this](const json& state, VARIANT* answer) {
        const json* curve = CurveAt(state, control_, profile_, extra_);
        if (curve == nullptr)
          return DISP_E_BADINDEX;
        plat::SetResultInt32(answer, static_cast<int32_t>(curve->size()));
        return S_OK;
      });
    });
    // Indices start at 0: a curve of three points accepts 0 to 2. Both the bounds check and the
    // new object use the index, so the point itself is looked up afresh on each access.
    AddMember(L"Item", kGet, [this](DispatchArguments& arguments, VARIANT* result) {
      int32_t index;
      if (!ArgInt(arguments, 0, &index))
        return DISP_E_TYPEMISMATCH;
      return Get("Item", result, [&](const json& state, VARIANT* answer) {
        const json* curve = CurveAt(state, control_, profile_, extra_);
        if (curve == nullptr || index < 0 || static_cast<size_t>(index) >= curve->size()) {
          lastError = path_ + "[" + std::to_string(index) + "] is out of range";
          return DISP_E_BADINDEX;
        }
        plat::SetResultDispatch(answer, new PointObject(control_, profile_, extra_, index,
                                                        path_ + "[" + std::to_string(index) + "]"));
        return S_OK;
      });
    });
    // The point goes to the end with its numbers as given; sorting does not happen, and clamping
    // is left to NormalizeFanCurve. Conversion is done inside the body, so a mismatch is
    // journalled like other failures.
    Method(L"AddPoint", [this](DispatchArguments& arguments, json& state, VARIANT*) {
      int32_t temperature, speed;
      if (!ArgInt(arguments, 0, &temperature) || !ArgInt(arguments, 1, &speed))
        return DISP_E_TYPEMISMATCH;
      json* curve = CurveAt(state, control_, profile_, extra_);
      if (curve == nullptr)
        return DISP_E_BADINDEX;
      curve->push_back({{"temperature", temperature}, {"speed", speed}});
      return S_OK;
    });
    // Only the main curve has a child, the extra curve, whose path ends in .FanCurve.FanCurve.
    // Without this condition the nesting would have no end.
    if (!extra_) {
      Child(L"FanCurve",
            [this] { return new CurveObject(control_, profile_, true, path_ + ".FanCurve"); });
    }
  }

  // Answers the private identity with the CurveObject pointer itself, which lets CurveOf get back
  // from an IDispatch to the C++ object. Other interfaces go to the base class.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && riid == kCurveIdentity) {
      // The reference belongs to whoever asked, as COM requires; CurveOf gives it back.
      AddRef();
      *object = this;
      return S_OK;
    }
    return ServiceObject::QueryInterface(riid, object);
  }

  int profile() const { return profile_; }
  bool extra() const { return extra_; }
  int control() const { return control_; }
  const std::string& path() const { return path_; }

 private:
  int profile_;
  bool extra_;
};

// Null for an argument that is not a dispatch object or does not know the private identity. The
// result is borrowed: it may be used during the call but not stored.
CurveObject* CurveOf(VARIANT* argument) {
  VARIANT* value = plat::ReferencedVariant(argument);
  if (value == nullptr || value->vt != VT_DISPATCH || value->pdispVal == nullptr)
    return nullptr;
  void* identity = nullptr;
  if (FAILED(value->pdispVal->QueryInterface(kCurveIdentity, &identity)) || identity == nullptr)
    return nullptr;
  // The void pointer was stored from a CurveObject*, so it must be cast back to exactly that type;
  // going through IDispatch could give a wrong address.
  CurveObject* curve = static_cast<CurveObject*>(identity);
  curve->Release();  // the argument keeps it alive for the call
  return curve;
}

// The journal form of a call's arguments: curves by path, booleans as such, the rest as integers.
// A curve and the number 3 give ["Controls[0].Profiles[1].FanCurve",3].
json Described(const DispatchArguments& arguments) {
  json described = json::array();
  for (VARIANT* argument : arguments) {
    if (CurveObject* curve = CurveOf(argument)) {
      described.push_back(curve->path());
      continue;
    }
    VARIANT* value = plat::ReferencedVariant(argument);
    // Tested before the integer conversion, which would turn a true into -1.
    if (value != nullptr && value->vt == VT_BOOL) {
      described.push_back(value->boolVal != VARIANT_FALSE);
      continue;
    }
    VARIANT converted;
    // ArgAs takes a list and an index, so the single argument is wrapped in a list of its own.
    // What does not convert is recorded as null, keeping the later arguments in their positions.
    DispatchArguments one{argument};
    if (ArgAs(one, 0, VT_I4, &converted))
      described.push_back(converted.lVal);
    else
      described.push_back(nullptr);
  }
  return described;
}

// Gives access to the main curve; the extra curve is reached through that one.
class ProfileObject final : public ServiceObject {
 public:
  ProfileObject(int control, int profile, std::string path) : ServiceObject(control, path) {
    Child(L"FanCurve",
          [=, this] { return new CurveObject(control, profile, false, path_ + ".FanCurve"); });
  }
};

// The curves of the profile that `curve` belongs to, both of them.
json ProfileCurves(json& state, const CurveObject& curve) {
  // The result is a copy holding just these two keys, whatever else the profile contains. A curve
  // the profile lacks is copied as null.
  json* profile = ProfileAt(state, curve.control(), curve.profile());
  if (profile == nullptr)
    return nullptr;
  return {{"curve", (*profile)["curve"]}, {"extraCurve", (*profile)["extraCurve"]}};
}

// Accepts exactly one argument, which must be a main curve of the given control: a curve of
// Controls[1] handed to Controls[0] is refused. The profile is not restricted.
CurveObject* OwnCurve(DispatchArguments& arguments, int control) {
  if (arguments.size() != 1)
    return nullptr;
  CurveObject* curve = CurveOf(arguments[0]);
  // An extra curve is refused because it travels with its main curve, through ProfileCurves.
  if (curve == nullptr || curve->control() != control || curve->extra()) {
    lastError = "the argument is not a fan curve of this control";
    return nullptr;
  }
  return curve;
}

// The profiles of one control. Its items are made by index, and saving overwrites an entry of the
// array without changing the count.
class ProfilesObject final : public ServiceObject {
 public:
  ProfilesObject(int control, std::string path) : ServiceObject(control, path) {
    AddMember(L"Count", kGet, [this](DispatchArguments&, VARIANT* result) {
      return Get("Count", result, [this](const json& state, VARIANT* answer) {
        const json* c = ControlAt(state, control_);
        if (c == nullptr)
          return DISP_E_BADINDEX;
        plat::SetResultInt32(answer, static_cast<int32_t>(MemberOf(*c, "profiles").size()));
        return S_OK;
      });
    });
    AddMember(L"Item", kGet, [this](DispatchArguments& arguments, VARIANT* result) {
      int32_t index;
      if (!ArgInt(arguments, 0, &index))
        return DISP_E_TYPEMISMATCH;
      return Get("Item", result, [&](const json& state, VARIANT* answer) {
        if (ProfileAt(state, control_, index) == nullptr) {
          lastError = path_ + "[" + std::to_string(index) + "] is out of range";
          return DISP_E_BADINDEX;
        }
        plat::SetResultDispatch(
            answer, new ProfileObject(control_, index, path_ + "[" + std::to_string(index) + "]"));
        return S_OK;
      });
    });
    // The user profile is the last one.
    Method(L"SaveUserProfile", [this](DispatchArguments& arguments, json& state, VARIANT*) {
      CurveObject* curve = OwnCurve(arguments, control_);
      if (curve == nullptr)
        return E_INVALIDARG;
      // Copied before the target is written, so the source may be the last profile itself. With
      // three profiles, saving the curve of profile 0 replaces profile 2 as a whole, leaving it
      // with the two curves alone.
      json curves = ProfileCurves(state, *curve);
      json& profiles = (*ControlAt(state, control_))["profiles"];
      profiles[profiles.size() - 1] = curves;
      return S_OK;
    });
  }
};

// A list of numbers inside a control, used for both ThermalWeights and MultiFanSource. Edits go to
// the list under key_; Save copies it to savedKey_, which no member here reads back.
class NumberListObject final : public ServiceObject {
 public:
  // The keys are kept as bare pointers, so they must outlive the object; the callers pass string
  // literals.
  NumberListObject(int control, std::string path, const char* key, const char* savedKey,
                   bool writable)
      : ServiceObject(control, std::move(path)), key_(key), savedKey_(savedKey) {
    AddMember(L"Count", kGet, [this](DispatchArguments&, VARIANT* result) {
      return Get("Count", result, [this](const json& state, VARIANT* answer) {
        const json* list = List(state);
        if (list == nullptr)
          return DISP_E_BADINDEX;
        plat::SetResultInt32(answer, static_cast<int32_t>(list->size()));
        return S_OK;
      });
    });
    // Without the put flag Item is registered for reading only, as for MultiFanSource, which is
    // changed through Clear and Add instead.
    WORD kinds = kGet | (writable ? DISPATCH_PROPERTYPUT : 0);
    AddMember(L"Item", kinds, [this](DispatchArguments& arguments, VARIANT* result) {
      int32_t index;
      if (!ArgInt(arguments, 0, &index))
        return DISP_E_TYPEMISMATCH;
      // Generic for the same reason as the locators of Property: the put needs a mutable entry and
      // the get a const one. It sets the error text for both.
      auto entry = [&](auto& state) -> decltype(&state) {
        auto* list = List(state);
        if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->size()) {
          lastError = path_ + "[" + std::to_string(index) + "] is out of range";
          return nullptr;
        }
        return &(*list)[static_cast<size_t>(index)];
      };
      if (IsPut()) {
        int32_t value;
        // In a put the index comes first and the new value second.
        if (!ArgInt(arguments, 1, &value))
          return DISP_E_TYPEMISMATCH;
        // The index is part of the member name, since the arguments hold just the value. Faults
        // are therefore looked up under a name like Item[2] for a put, but under Item for a get.
        return Put("put", "Item[" + std::to_string(index) + "]", json::array({value}), nullptr,
                   [&](json& state, VARIANT*, bool* changed) {
                     json* target = entry(state);
                     if (target == nullptr)
                       return DISP_E_BADINDEX;
                     *changed = *target != value;
                     *target = value;
                     return S_OK;
                   });
      }
      return Get("Item", result, [&](const json& state, VARIANT* answer) {
        const json* target = entry(state);
        if (target == nullptr)
          return DISP_E_BADINDEX;
        plat::SetResultInt32(answer, target->is_number() ? target->get<int32_t>() : 0);
        return S_OK;
      });
    });
    // Stores a copy, so later edits of the list leave the saved one alone until the next Save.
    Method(L"Save", [this](DispatchArguments&, json& state, VARIANT*) {
      json* list = List(state);
      if (list == nullptr)
        return DISP_E_BADINDEX;
      (*ControlAt(state, control_))[savedKey_] = *list;
      return S_OK;
    });
  }

  // Adds Clear and Add to a list that may change length. To be called once, before the object is
  // handed out, as ControlObject does for MultiFanSource.
  void AddEditing() {
    Method(L"Clear", [this](DispatchArguments&, json& state, VARIANT*) {
      json* list = List(state);
      if (list == nullptr)
        return DISP_E_BADINDEX;
      *list = json::array();
      return S_OK;
    });
    Method(L"Add", [this](DispatchArguments& arguments, json& state, VARIANT*) {
      json value;
      if (!ValueOf(arguments, 0, Kind::UInt, &value))
        return DISP_E_TYPEMISMATCH;
      json* list = List(state);
      if (list == nullptr)
        return DISP_E_BADINDEX;
      // Appended without a check for duplicates, so adding 4 twice gives two entries.
      list->push_back(value);
      return S_OK;
    });
  }

 private:
  // For writing: puts an empty array into the control when the list is missing or is no array.
  // Null means that the control does not exist.
  json* List(json& state) {
    json* c = ControlAt(state, control_);
    if (c == nullptr)
      return nullptr;
    json& list = (*c)[key_];
    if (!list.is_array())
      list = json::array();
    return &list;
  }
  // For reading: gives the shared empty list in that case and leaves the state as it is.
  const json* List(const json& state) const {
    const json* c = ControlAt(state, control_);
    if (c == nullptr)
      return nullptr;
    const json& list = MemberOf(*c, key_);
    return list.is_array() ? &list : &EmptyList();
  }
  const char* key_;
  const char* savedKey_;
};

// A state without the member counts as type 0, which means clamping only.
int ConstraintType(const json& state) {
  return state.value("constraintType", 0);
}

// ConstraintType 1: temperatures to the nearest multiple of 5 and never falling, speeds clamped to
// 0-255 and never falling. Otherwise speeds are only clamped.
void Normalize(json& curve, int constraintType) {
  // The lowest int lets the first temperature stand, even a negative one. For speeds 0 is enough,
  // as clamping has already removed anything lower.
  int lastTemperature = INT32_MIN, lastSpeed = 0;
  // Points are taken in stored order and not sorted, so a point out of order is raised to its
  // predecessor. With type 1, (48, 100) and (42, 80) become (50, 100) and (50, 100).
  for (json& point : curve) {
    int temperature = point.value("temperature", 0);
    int speed = std::clamp(point.value("speed", 0), 0, 255);
    if (constraintType == 1) {
      // Integer division cuts towards zero, so 2 is first added away from zero: 47 gives 49 / 5 *
      // 5 = 45, 48 gives 50, and -3 gives -5.
      temperature = (temperature >= 0 ? temperature + 2 : temperature - 2) / 5 * 5;
      // Done after rounding, so the value taken over is itself a multiple of 5 and the result
      // stays one.
      temperature = std::max(temperature, lastTemperature);
      speed = std::max(speed, lastSpeed);
    }
    point["temperature"] = temperature;
    point["speed"] = speed;
    lastTemperature = temperature;
    lastSpeed = speed;
  }
}

// One control. Plain values come from the table below, nested objects from Child, and the methods
// edit the same control entry, which is what Method compares to detect a change.
class ControlObject final : public ServiceObject {
 public:
  ControlObject(int control, std::string path) : ServiceObject(control, path) {
    // A row ties an automation name to its key in the control's JSON. `writable` decides whether
    // the put flag is registered.
    struct Field {
      const wchar_t* name;
      const char* key;
      Kind kind;
      bool writable;
    };
    static const Field fields[] = {
        {L"Name", "name", Kind::Text, false},
        {L"StepUpTime", "stepUpTime", Kind::UInt, true},
        {L"StepDownTime", "stepDownTime", Kind::UInt, true},
        {L"StepUnitSupported", "stepUnitSupported", Kind::Bool, false},
        {L"StepUnit", "stepUnit", Kind::UInt, true},
        {L"T1DelayTime", "t1DelayTime", Kind::UInt, true},
        {L"EcFanStop", "ecFanStop", Kind::Bool, true},
        {L"EcMode", "ecMode", Kind::Int, true},
        {L"FanSourceIndex", "fanSourceIndex", Kind::UInt, true},
        {L"TempTolerance", "tempTolerance", Kind::UInt, true},
        {L"IsRpmMode", "isRpmMode", Kind::Bool, false},
        {L"RpmTolerance", "rpmTolerance", Kind::Int, true},
        {L"DutyCycle", "dutyCycle", Kind::UInt, false},
        {L"IsSencitiveSupported", "isSencitiveSupported", Kind::Int, false},
        {L"StepUpTimeButNotSave", "stepUpTimeButNotSave", Kind::Int, true},
        {L"StepDownTimeButNotSave", "stepDownTimeButNotSave", Kind::Int, true},
        {L"StepUnitButNotSave", "stepUnitButNotSave", Kind::Int, true},
    };
    for (const Field& field : fields) {
      // The locator copies this pointer, which leads to a string literal and so stays valid for as
      // long as the object does.
      const char* key = field.key;
      Property(
          field.name, kGet | (field.writable ? DISPATCH_PROPERTYPUT : 0),
          [control, key](auto& state) -> decltype(&state) {
            auto* c = ControlAt(state, control);
            return c == nullptr ? nullptr : &MemberOf(*c, key);
          },
          field.kind);
    }
    Child(L"Profiles", [this] { return new ProfilesObject(control_, path_ + ".Profiles"); });
    Child(L"ThermalWeights", [this] {
      return new NumberListObject(control_, path_ + ".ThermalWeights", "thermalWeights",
                                  "savedThermalWeights", true);
    });
    // The list is created read-only by index and then given Clear and Add before the caller sees
    // it.
    Child(L"MultiFanSource", [this] {
      auto* list = new NumberListObject(control_, path_ + ".MultiFanSource", "multiFanSource",
                                        "savedMultiFanSource", false);
      list->AddEditing();
      return list;
    });
    // Writes the key that the read-only IsRpmMode property reads, so this method is how a client
    // changes that property.
    SetterMethod(L"EnableRpmMode", "isRpmMode", Kind::Bool);
    // Goes to a key of its own, so IsRpmMode keeps its value.
    SetterMethod(L"EnableRpmModeButNotSave", "rpmModeButNotSave", Kind::Bool);
    SetterMethod(L"SaveRpmTargetDuty", "rpmTargetDuty", Kind::Int);
    SetterMethod(L"EnableManualMode", "manualMode", Kind::Int);
    Method(L"NormalizeFanCurve", [this](DispatchArguments& arguments, json& state, VARIANT*) {
      CurveObject* curve = OwnCurve(arguments, control_);
      if (curve == nullptr)
        return E_INVALIDARG;
      // Changes the stored curve in place, and only the main one; the extra curve is left as it
      // is. The constraint type comes from the same state, under the same lock.
      Normalize(*CurveAt(state, control_, curve->profile(), false), ConstraintType(state));
      return S_OK;
    });
    // Stores a copy of both curves as the active one. Later edits to the profile do not reach it
    // until it is applied again, and appliedIndex is left unchanged.
    Method(L"ApplyFanCurve", [this](DispatchArguments& arguments, json& state, VARIANT*) {
      CurveObject* curve = OwnCurve(arguments, control_);
      if (curve == nullptr)
        return E_INVALIDARG;
      (*ControlAt(state, control_))["activeCurve"] = ProfileCurves(state, *curve);
      return S_OK;
    });
    Method(L"ApplyIndex", [this](DispatchArguments& arguments, json& state, VARIANT*) {
      int32_t index;
      if (!ArgInt(arguments, 0, &index))
        return DISP_E_TYPEMISMATCH;
      json* profile = ProfileAt(state, control_, index);
      if (profile == nullptr) {
        lastError = "profile " + std::to_string(index) + " does not exist";
        return DISP_E_BADINDEX;
      }
      // The profile is copied whole, with any further members it has, unlike in ApplyFanCurve,
      // which takes just the two curves.
      json curves = *profile;
      // Needs no null check, because ProfileAt has already found a profile in this control.
      json& c = *ControlAt(state, control_);
      c["appliedIndex"] = index;
      c["activeCurve"] = curves;
      return S_OK;
    });
    // Checks the call and alters nothing, so its effect is the journal line, or a fault set for
    // it.
    Method(L"RefreshFanCurve", [this](DispatchArguments& arguments, json& state, VARIANT*) {
      return arguments.empty() && ControlAt(state, control_) ? S_OK : DISP_E_BADPARAMCOUNT;
    });
  }

 private:
  // Makes a method that stores its single argument under `key`. A wrong number of arguments is
  // answered like a wrong type, and a value of another type is converted by `kind` first.
  void SetterMethod(const wchar_t* name, const char* key, Kind kind) {
    // Captured by copy as a string, so the handler does not depend on the caller's pointer.
    std::string field = key;
    Method(name, [this, field, kind](DispatchArguments& arguments, json& state, VARIANT*) {
      json value;
      if (arguments.size() != 1 || !ValueOf(arguments, 0, kind, &value))
        return DISP_E_TYPEMISMATCH;
      json* c = ControlAt(state, control_);
      if (c == nullptr)
        return DISP_E_BADINDEX;
      (*c)[field] = value;
      return S_OK;
    });
  }
};

// The list of controls. It belongs to no control itself, hence -1, so faults for its members are
// looked up with that number.
class ControlsObject final : public ServiceObject {
 public:
  ControlsObject() : ServiceObject(-1, "Controls") {
    AddMember(L"Count", kGet, [this](DispatchArguments&, VARIANT* result) {
      return Get("Count", result, [](const json& state, VARIANT* answer) {
        plat::SetResultInt32(answer, static_cast<int32_t>(MemberOf(state, "controls").size()));
        return S_OK;
      });
    });
    AddMember(L"Item", kGet, [this](DispatchArguments& arguments, VARIANT* result) {
      int32_t index;
      if (!ArgInt(arguments, 0, &index))
        return DISP_E_TYPEMISMATCH;
      return Get("Item", result, [&](const json& state, VARIANT* answer) {
        // Checked here so that a bad index fails at once, and not later at the first member of the
        // object.
        if (ControlAt(state, index) == nullptr) {
          lastError = "Controls[" + std::to_string(index) + "] is out of range";
          return DISP_E_BADINDEX;
        }
        plat::SetResultDispatch(
            answer, new ControlObject(index, "Controls[" + std::to_string(index) + "]"));
        return S_OK;
      });
    });
  }
};

// The root object a client creates; everything else is reached through Controls. Its own values
// lie at the top level of the state and are registered for reading only.
class ManagerObject final : public ServiceObject {
 public:
  ManagerObject() : ServiceObject(-1, "") {
    Child(L"Controls", [] { return new ControlsObject; });
    // The locator cannot return null, as MemberOf gives a reference in either case; a missing
    // value reads as 0.
    Property(
        L"ConstraintType", kGet, [](auto& state) { return &MemberOf(state, "constraintType"); },
        Kind::Int);
    Property(
        L"RpmSmoothFreq", kGet, [](auto& state) { return &MemberOf(state, "rpmSmoothFreq"); },
        Kind::Int);
    Property(
        L"IsSupportFanStop", kGet, [](auto& state) { return &MemberOf(state, "isSupportFanStop"); },
        Kind::Bool);
  }
};

}  // namespace
}  // namespace fan_service

// The COM entry point through which a client gets the class factory. The output is set to null
// before the class is checked, so a refused request leaves no stray pointer.
KOVO_EXPORT_C HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  using namespace fan_service;
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  if (clsid != kManagerClass)
    return CLASS_E_CLASSNOTAVAILABLE;
  // Each created instance is a new ManagerObject, yet all of them work on the one state behind
  // ServiceState.
  IClassFactory* factory =
      plat::MakeClassFactory([] { return static_cast<IDispatch*>(new ManagerObject); });
  HRESULT hr = factory->QueryInterface(riid, object);
  // Drops the reference from creation. After a successful QueryInterface the caller's own
  // reference keeps the factory alive; after a failed one this frees it.
  factory->Release();
  return hr;
}
