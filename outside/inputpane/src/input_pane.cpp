// FrameworkInputPane: answers where the touch keyboard is, from the machine's state, so that a
// caller sees the keyboard appear and go as a recorded trace shows it.
#include "plat/com_object.h"
#include "plat/dispatch_object.h"
#include "plat/user_input.h"
#include "win32.h"

namespace {

class InputPane final : public plat::ComObject<IFrameworkInputPane, IID_IFrameworkInputPane> {
 public:
  // Nothing here ever tells a handler that the pane moved: callers ask for its place.
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* handler, DWORD* cookie) override {
    return handler == nullptr || cookie == nullptr ? E_INVALIDARG : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE AdviseWithHWND(HWND, IUnknown* handler, DWORD* cookie) override {
    return handler == nullptr || cookie == nullptr ? E_INVALIDARG : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE Location(RECT* rectangle) override {
    if (rectangle == nullptr)
      return E_POINTER;
    *rectangle = plat::InputPaneLocation();
    return S_OK;
  }
};

}  // namespace

KOVO_EXPORT_C HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_FrameworkInputPane)
    return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory =
      plat::MakeClassFactory([] { return static_cast<IUnknown*>(new InputPane); });
  const HRESULT result = factory->QueryInterface(riid, object);
  factory->Release();
  return result;
}
