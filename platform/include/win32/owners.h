// Scoped owners of what the system's calls hand out, one family in one place: a handle with the
// call that closes it, a registry key, a COM interface reference, a COM apartment, a VARIANT and
// a BSTR. Each releases what it holds on every way out of its scope, and none can be copied by
// accident into a second owner of the same thing (ComPtr copies add a reference).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "win32/com.h"
#include "win32/files.h"
#include "win32/handles.h"
#include "win32/modules.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/services.h"
#include "win32/setupapi.h"
#include "win32/winhttp.h"

// Owns a handle and gives it to `Close` when it goes. Null and INVALID_HANDLE_VALUE both mean
// "nothing held": calls differ in which of the two they fail with, and neither is ever closed.
template <typename Handle, auto Close>
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Detach()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other)
      Attach(other.Detach());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Reset(); }

  Handle Get() const { return handle_; }
  bool IsValid() const { return handle_ != Handle{} && handle_ != Invalid(); }
  explicit operator bool() const { return IsValid(); }
  // For out parameters: closes what it held first.
  Handle* GetAddressOf() {
    Reset();
    return &handle_;
  }
  void Reset() {
    if (IsValid())
      Close(handle_);
    handle_ = Handle{};
  }
  void Attach(Handle handle) {
    Reset();
    handle_ = handle;
  }
  Handle Detach() { return std::exchange(handle_, Handle{}); }

 private:
  static Handle Invalid() { return reinterpret_cast<Handle>(static_cast<intptr_t>(-1)); }

  Handle handle_{};
};

using ScopedKernelHandle = ScopedHandle<HANDLE, CloseHandle>;
using ScopedFindHandle = ScopedHandle<HANDLE, FindClose>;
using ScopedRegKey = ScopedHandle<HKEY, RegCloseKey>;
using ScopedServiceHandle = ScopedHandle<SC_HANDLE, CloseServiceHandle>;
using ScopedInternetHandle = ScopedHandle<HINTERNET, WinHttpCloseHandle>;
using ScopedModule = ScopedHandle<HMODULE, FreeLibrary>;
using ScopedDeviceInfoSet = ScopedHandle<HDEVINFO, SetupDiDestroyDeviceInfoList>;
// A block that a call allocated with LocalAlloc (a SID, a security descriptor, an ACL, a text),
// kept as the pointer type the call hands out.
template <typename Block>
using ScopedLocalBlock = ScopedHandle<Block, LocalFree>;

// Holds one reference to a COM object and releases it when it goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_)
      object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(other.Detach()) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    T* previous = object_;
    object_ = other.object_;
    other.object_ = previous;
    return *this;
  }
  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For out parameters: releases what it held first.
  T** GetAddressOf() {
    Reset();
    return &object_;
  }
  void** GetVoidAddress() { return reinterpret_cast<void**>(GetAddressOf()); }
  void Reset() {
    if (object_)
      object_->Release();
    object_ = nullptr;
  }
  void Attach(T* object) {
    Reset();
    object_ = object;
  }
  T* Detach() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  T* object_ = nullptr;
};

// This thread's COM initialisation: balanced with CoUninitialize only when CoInitializeEx
// succeeded (S_FALSE, already initialised, counts too); a refused one (RPC_E_CHANGED_MODE) is
// left alone. Objects must go before the apartment: declare it first.
class ComApartment {
 public:
  ComApartment() = default;
  explicit ComApartment(DWORD model) { Initialize(model); }
  ~ComApartment() { Uninitialize(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

  HRESULT Initialize(DWORD model) {
    Uninitialize();
    result_ = CoInitializeEx(nullptr, model);
    return result_;
  }
  // Early, on a path that must leave the apartment before the owner goes.
  void Uninitialize() {
    if (SUCCEEDED(std::exchange(result_, CO_E_NOTINITIALIZED)))
      CoUninitialize();
  }
  HRESULT Result() const { return result_; }
  bool IsInitialized() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_ = CO_E_NOTINITIALIZED;
};

// Owns a VARIANT: initialised when made, cleared (with whatever it holds) when it goes.
struct ScopedVariant {
  VARIANT value;
  ScopedVariant() { VariantInit(&value); }
  ~ScopedVariant() { VariantClear(&value); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
};

// Owns a BSTR made from wide text.
struct ScopedBstr {
  BSTR text;
  explicit ScopedBstr(const wchar_t* from) : text(SysAllocString(from)) {}
  ~ScopedBstr() { SysFreeString(text); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
};
