// The factory and adapters of "dxgi.dll" over the "graphics" section of the machine description:
// one adapter per entry, in order, with its "name" and memory sizes in bytes. For tests of broken
// systems an entry's "descFails" makes its GetDesc fail, and "dxgi": {"factoryFails": true} makes
// the factory refuse.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "win32.h"

namespace {

using nlohmann::json;

// The defaults stand for an entry that leaves the member out: empty name, zero ids and sizes, and
// a GetDesc that works.
struct AdapterFacts {
  std::wstring name;
  UINT vendorId = 0;
  UINT deviceId = 0;
  uint64_t dedicatedVideoMemory = 0;
  uint64_t dedicatedSystemMemory = 0;
  uint64_t sharedSystemMemory = 0;
  bool descFails = false;
};

// Accepts only whole numbers that are not negative; a negative number, a fraction, a text or a
// missing member gives 0.
uint64_t Unsigned(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

// Keeps the order of the entries, which becomes the index for EnumAdapters. Entries that are not
// objects are skipped and take up no index. Without a "graphics" array the list is empty, so the
// factory exists but has no adapters.
std::vector<AdapterFacts> AdaptersOf(const json& description) {
  std::vector<AdapterFacts> adapters;
  auto graphics = description.find("graphics");
  if (graphics == description.end() || !graphics->is_array())
    return adapters;
  for (const json& entry : *graphics) {
    if (!entry.is_object())
      continue;
    AdapterFacts facts;
    auto name = entry.find("name");
    if (name != entry.end() && name->is_string())
      facts.name = plat::FromUtf8(name->get_ref<const std::string&>());
    // Capped rather than cut to 32 bits: 5000000000 becomes 4294967295, not the 705032704 that a
    // plain cast would leave.
    facts.vendorId = static_cast<UINT>(std::min<uint64_t>(Unsigned(entry, "vendorId"), UINT32_MAX));
    facts.deviceId = static_cast<UINT>(std::min<uint64_t>(Unsigned(entry, "deviceId"), UINT32_MAX));
    facts.dedicatedVideoMemory = Unsigned(entry, "dedicatedVideoMemory");
    facts.dedicatedSystemMemory = Unsigned(entry, "dedicatedSystemMemory");
    facts.sharedSystemMemory = Unsigned(entry, "sharedSystemMemory");
    auto fails = entry.find("descFails");
    facts.descFails = fails != entry.end() && fails->is_boolean() && fails->get<bool>();
    adapters.push_back(std::move(facts));
  }
  return adapters;
}

// The COM part that factory and adapter share: reference counting, the IDXGIObject methods, which
// store nothing, and the interface lookup in Answer. Objects must come from new, because the last
// Release deletes them.
template <typename Interface>
class Object : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is taken from the atomic decrement itself. Reading references_ again could let two
    // threads both see 0, or touch an object that is already deleted.
    ULONG left = --references_;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
    if (parent != nullptr)
      *parent = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  // Virtual, so that delete in Release also destroys the derived class's members; protected, so
  // that outside code has to go through Release.
  virtual ~Object() = default;
  // Serves QueryInterface for the derived classes, with own as their interface. One pointer fits
  // all accepted identifiers because the interfaces form a single inheritance chain. Success adds
  // a reference that the caller must release; a refusal sets the result to null.
  HRESULT Answer(REFIID riid, const IID& own, void** object) {
    if (object == nullptr)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDXGIObject || riid == own) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

 private:
  // Starts at 1: that reference belongs to whoever created the object, so no AddRef follows new.
  std::atomic<ULONG> references_{1};
};

// Holds its own copy of the facts, so an adapter stays usable after its factory is released.
class Adapter final : public Object<IDXGIAdapter> {
 public:
  explicit Adapter(AdapterFacts facts) : facts_(std::move(facts)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, IID_IDXGIAdapter, object);
  }
  // Reports no outputs for any index, which ends a caller's enumeration at once.
  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput** output) override {
    if (output != nullptr)
      *output = nullptr;
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override {
    if (desc == nullptr)
      return E_INVALIDARG;
    // Checked before anything is written, so a failing call leaves the caller's structure as it
    // was.
    if (facts_.descFails)
      return E_FAIL;
    std::memset(desc, 0, sizeof(*desc));
    // Leaves room for the terminator, which the memset above has already written as zero.
    // Description holds 128 characters, so a name of 200 is cut to 127.
    size_t length = std::min(facts_.name.size(), std::size(desc->Description) - 1);
    std::copy_n(facts_.name.begin(), length, desc->Description);
    desc->VendorId = facts_.vendorId;
    desc->DeviceId = facts_.deviceId;
    desc->DedicatedVideoMemory = static_cast<SIZE_T>(facts_.dedicatedVideoMemory);
    desc->DedicatedSystemMemory = static_cast<SIZE_T>(facts_.dedicatedSystemMemory);
    desc->SharedSystemMemory = static_cast<SIZE_T>(facts_.sharedSystemMemory);
    return S_OK;
  }

 private:
  AdapterFacts facts_;
};

class Factory final : public Object<IDXGIFactory> {
 public:
  explicit Factory(std::vector<AdapterFacts> adapters) : adapters_(std::move(adapters)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IDXGIFactory1)
      return Answer(IID_IDXGIFactory, IID_IDXGIFactory, object);
    return Answer(riid, IID_IDXGIFactory, object);
  }
  // Callers count up from 0 until DXGI_ERROR_NOT_FOUND. Each call makes a new adapter whose first
  // reference goes to the caller, so asking twice for one index gives two separate objects.
  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
    if (adapter == nullptr)
      return DXGI_ERROR_INVALID_CALL;
    *adapter = nullptr;
    if (index >= adapters_.size())
      return DXGI_ERROR_NOT_FOUND;
    *adapter = new Adapter(adapters_[index]);
    return S_OK;
  }

 private:
  std::vector<AdapterFacts> adapters_;
};

// Reads the machine description for each factory, so a later change to it shows in the next
// factory but not in those already handed out. The result is null on every failure past the first
// check.
HRESULT CreateFactory(REFIID riid, void** factory) {
  if (factory == nullptr)
    return E_POINTER;
  *factory = nullptr;
  if (!(riid == IID_IDXGIFactory) && !(riid == IID_IDXGIFactory1))
    return E_NOINTERFACE;
  // Callers expect an HRESULT and no C++ exception, so whatever is thrown while reading the
  // description or allocating comes out as E_OUTOFMEMORY.
  try {
    const json description = plat::MachineDescription();
    auto dxgi = description.find("dxgi");
    if (dxgi != description.end() && dxgi->is_object()) {
      auto fails = dxgi->find("factoryFails");
      // Only a JSON true makes the factory refuse; 1 or "true" is ignored.
      if (fails != dxgi->end() && fails->is_boolean() && fails->get<bool>())
        return E_FAIL;
    }
    *factory = static_cast<IDXGIFactory*>(new Factory(AdaptersOf(description)));
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

KOVO_EXPORT_C HRESULT CreateDXGIFactory(REFIID riid, void** factory) {
  return CreateFactory(riid, factory);
}

#ifdef KV_DXGI_HAS_FACTORY1
// Exported only in builds that define KV_DXGI_HAS_FACTORY1; in others, a caller that looks the
// name up does not find it.
KOVO_EXPORT_C HRESULT CreateDXGIFactory1(REFIID riid, void** factory) {
  return CreateFactory(riid, factory);
}
#endif
