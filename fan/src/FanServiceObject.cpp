/*
 * Reaches the fan service through late-bound IDispatch calls and turns failed HRESULTs into
 * FanServiceError exceptions that name the member path. Arguments are wrapped as VARIANTs; Get,
 * Put, Call and GetObject pass them to Invoke, whose result comes back as an owning AutoValue to
 * be converted to a plain type or another object. While a FanServiceSession lives on a thread,
 * CreateFanService and GetFanControl share one manager and the controls already fetched from it.
 * Outside a session, a CreateFanService call creates its own object. COM must be initialised on
 * the thread first.
 */
#include "fan/FanServiceObject.h"

#include <cstdio>
#include <map>
#include <vector>

#include "plat/text.h"

namespace fan {
namespace {

std::string HexCode(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Takes over the three strings that a failed Invoke may have left in info and frees them;
// SysFreeString accepts null. The pointers are not reset, so call this once per EXCEPINFO.
std::string TakeDescription(EXCEPINFO& info) {
  std::string text;
  if (info.bstrDescription != nullptr)
    text = plat::ToUtf8(std::wstring(info.bstrDescription, SysStringLen(info.bstrDescription)));
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  return text;
}

}  // namespace

AutoArg::AutoArg(int32_t value) {
  VariantInit(&variant_);
  variant_.vt = VT_I4;
  variant_.lVal = value;
}

AutoArg::AutoArg(uint32_t value) {
  VariantInit(&variant_);
  variant_.vt = VT_UI4;
  variant_.ulVal = value;
}

AutoArg::AutoArg(bool value) {
  VariantInit(&variant_);
  variant_.vt = VT_BOOL;
  variant_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Only borrows the interface pointer, with no AddRef here, so the object must outlive the
// argument.
AutoArg::AutoArg(const AutoObject& object) {
  VariantInit(&variant_);
  variant_.vt = VT_DISPATCH;
  variant_.pdispVal = object.dispatch();
}

AutoValue::AutoValue() {
  VariantInit(&variant_);
}

AutoValue::~AutoValue() {
  VariantClear(&variant_);
}

// The bitwise copy moves ownership of any string or interface in the variant. Resetting the source
// keeps its destructor from releasing the same resource a second time.
AutoValue::AutoValue(AutoValue&& other) noexcept : variant_(other.variant_) {
  VariantInit(&other.variant_);
}

AutoValue& AutoValue::operator=(AutoValue&& other) noexcept {
  if (this != &other) {
    VariantClear(&variant_);
    variant_ = other.variant_;
    VariantInit(&other.variant_);
  }
  return *this;
}

// Converts into a fresh variant and leaves the stored one unchanged. The caller owns the result: a
// number needs no cleanup, but a BSTR must be cleared, as AsText does.
VARIANT AutoValue::Converted(VARTYPE type) const {
  VARIANT converted;
  VariantInit(&converted);
  HRESULT hr = VariantChangeType(&converted, &variant_, 0, type);
  if (FAILED(hr))
    throw FanServiceError(hr, "a fan service value does not convert: " + HexCode(hr));
  return converted;
}

int32_t AutoValue::AsInt() const {
  return Converted(VT_I4).lVal;
}

uint32_t AutoValue::AsUInt() const {
  if (variant_.vt == VT_I4)  // a negative int reads as its bit pattern, as automation casts it
    return static_cast<uint32_t>(variant_.lVal);
  return Converted(VT_UI4).ulVal;
}

bool AutoValue::AsBool() const {
  return Converted(VT_BOOL).boolVal != VARIANT_FALSE;
}

std::wstring AutoValue::AsText() const {
  VARIANT text = Converted(VT_BSTR);
  // A null BSTR is a valid empty string in automation. SysStringLen keeps characters after an
  // embedded null.
  std::wstring value = text.bstrVal ? std::wstring(text.bstrVal, SysStringLen(text.bstrVal)) : L"";
  VariantClear(&text);
  return value;
}

AutoObject AutoValue::AsObject() const {
  if (variant_.vt != VT_DISPATCH || variant_.pdispVal == nullptr)
    throw FanServiceError(DISP_E_TYPEMISMATCH, "a fan service value is no object");
  // Attach takes over a reference without adding one, while this value still releases its own in
  // its destructor; the AddRef pays for the second owner.
  variant_.pdispVal->AddRef();
  ComPtr<IDispatch> object;
  object.Attach(variant_.pdispVal);
  return AutoObject(std::move(object), "");
}

// CLSCTX_LOCAL_SERVER accepts only a server running in its own process. The error path of the new
// object starts at FanControlManager whatever progId was passed.
AutoObject AutoObject::Create(const wchar_t* progId) {
  std::string name = plat::ToUtf8(progId);
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr))
    throw FanServiceError(hr, name + " is not registered: " + HexCode(hr));
  ComPtr<IDispatch> object;
  hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, object.GetVoidAddress());
  if (FAILED(hr) || !object)
    throw FanServiceError(FAILED(hr) ? hr : E_POINTER, name + " cannot be created: " + HexCode(hr));
  return AutoObject(std::move(object), "FanControlManager");
}

// Looks the name up on each call, then invokes it by DISPID. A non-null putValue marks a property
// put, which passes no result variant, so the returned AutoValue stays empty. Failure always
// throws; no HRESULT reaches the caller.
AutoValue AutoObject::Invoke(const wchar_t* name, WORD flags,
                             std::initializer_list<AutoArg> arguments,
                             const AutoArg* putValue) const {
  std::string member = path_ + "." + plat::ToUtf8(name);
  if (!object_)
    throw FanServiceError(E_POINTER, member + ": no object");
  DISPID id = 0;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr))
    throw FanServiceError(hr, member + " is unknown: " + HexCode(hr));

  // DISPPARAMS hold the arguments last first; a put's value comes after the indexes.
  std::vector<VARIANT> reversed;
  if (putValue != nullptr)
    reversed.push_back(putValue->variant());
  for (auto it = std::rbegin(arguments); it != std::rend(arguments); ++it)
    reversed.push_back(it->variant());
  // Automation requires the new value of a property put to be the named argument
  // DISPID_PROPERTYPUT. Named arguments come first in the array, which is why the value was pushed
  // before the indexes.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS parameters{reversed.data(), putValue ? &putId : nullptr,
                        static_cast<UINT>(reversed.size()), putValue ? 1u : 0u};
  AutoValue result;
  EXCEPINFO exception{};
  UINT argumentError = 0;
  hr = object_->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &parameters,
                       putValue ? nullptr : result.variant(), &exception, &argumentError);
  // Runs before the result is tested so that the exception strings are freed on both paths.
  std::string description = TakeDescription(exception);
  if (FAILED(hr)) {
    // DISP_E_EXCEPTION only says that the member raised an error; the scode, when it is a failure
    // code, tells which one, so the thrown error carries that instead.
    if (hr == DISP_E_EXCEPTION && FAILED(exception.scode))
      hr = exception.scode;
    throw FanServiceError(hr, member + " failed: " + HexCode(hr) +
                                  (description.empty() ? "" : " (" + description + ")"));
  }
  return result;
}

AutoValue AutoObject::Get(const wchar_t* name, std::initializer_list<AutoArg> index) const {
  // Both flags are passed because a late-bound caller cannot tell a property from a method that
  // returns a value.
  return Invoke(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, index, nullptr);
}

void AutoObject::Put(const wchar_t* name, const AutoArg& value,
                     std::initializer_list<AutoArg> index) const {
  Invoke(name, DISPATCH_PROPERTYPUT, index, &value);
}

AutoValue AutoObject::Call(const wchar_t* name, std::initializer_list<AutoArg> arguments) const {
  return Invoke(name, DISPATCH_METHOD, arguments, nullptr);
}

// Extends the path for later error texts. Controls gives FanControlManager.Controls, and Item with
// the single index 2 on that gives FanControlManager.Controls[2]. With no index or several, just
// the name is appended.
AutoObject AutoObject::GetObject(const wchar_t* name, std::initializer_list<AutoArg> index) const {
  AutoObject object = Get(name, index).AsObject();
  std::string path = path_ + "." + plat::ToUtf8(name);
  if (index.size() == 1) {
    const VARIANT& first = index.begin()->variant();
    path = path_ + (std::wstring(name) == L"Item" ? "" : "." + plat::ToUtf8(name)) + "[" +
           std::to_string(first.vt == VT_UI4 ? static_cast<int64_t>(first.ulVal) : first.lVal) +
           "]";
  }
  object.path_ = path;
  return object;
}

namespace {

// Per-thread state with plain pointers, which nothing frees at thread exit; the end of the
// outermost session does.
struct SessionState {
  int depth = 0;
  AutoObject* manager = nullptr;                      // made on first use within the session
  std::map<int32_t, AutoObject>* controls = nullptr;  // the manager's controls reached so far
};

// Static TLS: FAN is loaded at run time, and dynamic TLS of such modules trips the leak checker's
// thread walk.
[[gnu::tls_model("initial-exec")]] thread_local SessionState session;

}  // namespace

// Within a session the first call creates the manager and later ones return copies of that object.
// If creation throws, the pointer stays null and the next call tries again.
AutoObject CreateFanService() {
  if (session.depth == 0)
    return AutoObject::Create(kFanServiceProgId);
  if (session.manager == nullptr)
    session.manager = new AutoObject(AutoObject::Create(kFanServiceProgId));
  return *session.manager;
}

FanServiceSession::FanServiceSession() {
  ++session.depth;
}

// Sessions nest, and only the outermost one releases the shared objects, controls before their
// manager. It must end on the thread that began it, because the depth is counted per thread.
FanServiceSession::~FanServiceSession() {
  if (--session.depth == 0) {
    delete session.controls;
    session.controls = nullptr;
    delete session.manager;
    session.manager = nullptr;
  }
}

// The cache serves only the session's own manager, recognised by its dispatch pointer. Another
// service object, or a call outside a session, gets a fresh lookup.
AutoObject GetFanControl(const AutoObject& service, int32_t fanIndex) {
  // A control object is a view of the service's control, so the session's manager keeps the ones
  // it gave out; one that failed is asked for again.
  const bool shared =
      session.manager != nullptr && service.dispatch() == session.manager->dispatch();
  if (shared && session.controls != nullptr) {
    const auto found = session.controls->find(fanIndex);
    if (found != session.controls->end())
      return found->second;
  }
  AutoObject control = service.GetObject(L"Controls").Item(fanIndex);
  if (shared) {
    if (session.controls == nullptr)
      session.controls = new std::map<int32_t, AutoObject>;
    session.controls->emplace(fanIndex, control);
  }
  return control;
}

}  // namespace fan
