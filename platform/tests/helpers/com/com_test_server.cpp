// A small automation server: a method with by-value arguments, one that writes through a
// reference, a property, and one that replaces a byte array passed by reference, as the maker's
// services do with their buffers.
#include <cstring>

#include "plat/dispatch_object.h"
#include "win32.h"

namespace {

constexpr CLSID kServerClass = {
    0x6B1D0C55, 0x1F2E, 0x4C3A, {0x9A, 0x10, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

class TestServer final : public plat::DispatchObject {
 public:
  TestServer() {
    AddMember(L"Subtract", DISPATCH_METHOD, [](plat::DispatchArguments& args, VARIANT* result) {
      int32_t a, b;
      if (!plat::ReadInt32(args, 0, &a) || !plat::ReadInt32(args, 1, &b))
        return DISP_E_TYPEMISMATCH;
      plat::SetResultInt32(result, a - b);
      return S_OK;
    });
    AddMember(L"Twice", DISPATCH_METHOD, [](plat::DispatchArguments& args, VARIANT*) {
      uint32_t value;
      if (!plat::ReadUInt32(args, 0, &value))
        return DISP_E_TYPEMISMATCH;
      return plat::WriteUInt32(args, 0, value * 2) ? S_OK : DISP_E_TYPEMISMATCH;
    });
    AddMember(L"Name", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT,
              [this](plat::DispatchArguments& args, VARIANT* result) {
                if (args.empty()) {
                  plat::SetResultText(result, name_);
                  return S_OK;
                }
                return plat::ReadText(args, 0, &name_) ? S_OK : DISP_E_TYPEMISMATCH;
              });
    // Fill(data, size): a new array of `size` bytes counting up from the first byte it was given.
    AddMember(L"Fill", DISPATCH_METHOD, [](plat::DispatchArguments& args, VARIANT*) {
      VARIANT* data = plat::ReferencedVariant(args.size() > 0 ? args[0] : nullptr);
      uint32_t size;
      if (data == nullptr || data->vt != (VT_ARRAY | VT_I1) || !plat::ReadUInt32(args, 1, &size))
        return DISP_E_TYPEMISMATCH;
      char* bytes;
      SafeArrayAccessData(data->parray, reinterpret_cast<void**>(&bytes));
      char first = bytes[0];
      SafeArrayUnaccessData(data->parray);
      SAFEARRAY* filled = SafeArrayCreateVector(VT_I1, 0, size);
      SafeArrayAccessData(filled, reinterpret_cast<void**>(&bytes));
      for (uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(first + i);
      SafeArrayUnaccessData(filled);
      VariantClear(data);
      data->vt = VT_ARRAY | VT_I1;
      data->parray = filled;
      return S_OK;
    });
  }

 private:
  std::wstring name_ = L"initial";
};

}  // namespace

KOVO_EXPORT_C HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (clsid != kServerClass)
    return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = plat::MakeClassFactory([] { return new TestServer; });
  HRESULT hr = factory->QueryInterface(riid, object);
  factory->Release();
  return hr;
}
