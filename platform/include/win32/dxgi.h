// DXGI's factory and adapters as the video-memory probe reads them. The functions live in
// "dxgi.dll" (the stand-in outside/dxgi/, installed in the machine's system folder), found at run
// time with GetProcAddress; this header only gives their shapes. Interfaces list their slots in
// vtable order up to the last slot that the system calls.
#pragma once

#include "win32/com.h"
#include "win32/types.h"

#define DXGI_ERROR_NOT_FOUND _HRESULT_TYPEDEF_(0x887A0002L)
#define DXGI_ERROR_INVALID_CALL _HRESULT_TYPEDEF_(0x887A0001L)

typedef struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
} DXGI_ADAPTER_DESC;

inline constexpr IID IID_IDXGIObject = {
    0xAEC22FB8, 0x76F3, 0x4639, {0x9B, 0xE0, 0x28, 0xEB, 0x43, 0xA6, 0x7A, 0x2E}};
inline constexpr IID IID_IDXGIFactory = {
    0x7B7166EC, 0x21C7, 0x44AE, {0xB2, 0x1A, 0xC9, 0xAE, 0x32, 0x1A, 0xE3, 0x69}};
inline constexpr IID IID_IDXGIFactory1 = {
    0x770AAE78, 0xF26F, 0x4DBA, {0xA8, 0x29, 0x25, 0x3C, 0x83, 0xD1, 0xB3, 0x87}};
inline constexpr IID IID_IDXGIAdapter = {
    0x2411E7E1, 0x12AC, 0x4CCF, {0xBD, 0x14, 0x97, 0x98, 0xE8, 0x53, 0x4D, 0xC0}};

struct IDXGIObject : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID name, UINT size, const void* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID name,
                                                            const IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID name, UINT* size, void* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) = 0;

 protected:
  ~IDXGIObject() = default;
};

struct IDXGIOutput;

struct IDXGIAdapter : IDXGIObject {
  virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) = 0;

 protected:
  ~IDXGIAdapter() = default;
};

struct IDXGIFactory : IDXGIObject {
  // DXGI_ERROR_NOT_FOUND past the last adapter.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) = 0;

 protected:
  ~IDXGIFactory() = default;
};

// CreateDXGIFactory1 and CreateDXGIFactory share this shape.
typedef HRESULT(WINAPI* PFN_CREATE_DXGI_FACTORY)(REFIID riid, void** factory);
