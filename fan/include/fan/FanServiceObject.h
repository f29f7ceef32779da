// Late-bound calls on the fan-control service "KovoFanControlService.FanControlManager" as FAN
// makes them: every member is reached by name through IDispatch, and a member that fails raises
// FanServiceError instead of returning a code, so an operation on the service either completes or
// stops at the failing member. COM must be initialised on the calling thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "win32.h"

namespace fan {

inline constexpr wchar_t kFanServiceProgId[] = L"KovoFanControlService.FanControlManager";

class FanServiceError : public std::runtime_error {
 public:
  FanServiceError(HRESULT hr, const std::string& what) : std::runtime_error(what), hr_(hr) {}
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

class AutoObject;

// One argument of a call, held for the call's duration; it owns nothing.
class AutoArg {
 public:
  AutoArg(int32_t value);
  AutoArg(uint32_t value);
  AutoArg(bool value);
  AutoArg(const AutoObject& object);
  const VARIANT& variant() const { return variant_; }

 private:
  VARIANT variant_;
};

// A member's result; owns what it holds.
class AutoValue {
 public:
  AutoValue();
  ~AutoValue();
  AutoValue(AutoValue&& other) noexcept;
  AutoValue& operator=(AutoValue&& other) noexcept;
  AutoValue(const AutoValue&) = delete;
  AutoValue& operator=(const AutoValue&) = delete;

  VARIANT* variant() { return &variant_; }
  // Conversions as automation makes them; a value that does not convert raises.
  int32_t AsInt() const;
  uint32_t AsUInt() const;
  bool AsBool() const;
  std::wstring AsText() const;
  AutoObject AsObject() const;

 private:
  VARIANT Converted(VARTYPE type) const;
  VARIANT variant_;
};

class AutoObject {
 public:
  AutoObject() = default;
  explicit AutoObject(ComPtr<IDispatch> object, std::string path)
      : object_(std::move(object)), path_(std::move(path)) {}

  // A new object of the class; raises when it cannot be created.
  static AutoObject Create(const wchar_t* progId);

  AutoValue Get(const wchar_t* name, std::initializer_list<AutoArg> index = {}) const;
  void Put(const wchar_t* name, const AutoArg& value,
           std::initializer_list<AutoArg> index = {}) const;
  AutoValue Call(const wchar_t* name, std::initializer_list<AutoArg> arguments = {}) const;

  // Shorthands for members that give an object, and for collections.
  AutoObject GetObject(const wchar_t* name, std::initializer_list<AutoArg> index = {}) const;
  int32_t Count() const { return Get(L"Count").AsInt(); }
  AutoObject Item(int32_t index) const { return GetObject(L"Item", {index}); }

  IDispatch* dispatch() const { return object_.Get(); }
  // Where the object was reached from ("FanControlManager.Controls[0]"), for error texts.
  const std::string& path() const { return path_; }

 private:
  AutoValue Invoke(const wchar_t* name, WORD flags, std::initializer_list<AutoArg> arguments,
                   const AutoArg* putValue) const;

  ComPtr<IDispatch> object_;
  std::string path_;
};

// A FanControlManager object: a new one, or the one of the thread's FanServiceSession.
AutoObject CreateFanService();

// While one lives on a thread, CreateFanService on that thread answers one manager object, made
// when first asked for (and again after a failed try), instead of creating one per step: a mode
// switch takes a service object for every fan operation, and each creation goes through the
// class registration and the server's module. The manager holds nothing of its own, so sharing
// it changes nothing the service sees. Sessions nest; the outermost one releases the object.
class FanServiceSession {
 public:
  FanServiceSession();
  ~FanServiceSession();
  FanServiceSession(const FanServiceSession&) = delete;
  FanServiceSession& operator=(const FanServiceSession&) = delete;
};
// Control `fanIndex` of a manager object (the same object again for the session's manager).
AutoObject GetFanControl(const AutoObject& service, int32_t fanIndex);

}  // namespace fan
