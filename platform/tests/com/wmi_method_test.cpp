// Method calls on the firmware's WMI class, made the way its clients make them: the class object,
// the method's input class, a spawned instance filled with Put, ExecMethod on the instance path
// and the output parameter read back.
#include <gtest/gtest.h>

#include <string>

#include "temp_machine.h"
#include "win32.h"

namespace {

using nlohmann::json;
using plat::testing::TempMachine;

// Two layers of escaping meet here. The C++ literal yields doubled backslashes, and the object
// path reads each pair as one, so the key names the instance ACPI\PNP0C14\0_0 of the description.
constexpr wchar_t kPath[] = L"KovoBackupWmi.InstanceName=\"ACPI\\\\PNP0C14\\\\0_0\"";
constexpr uint32_t kSignature = 0x4B4F5653;
// A tag holds its characters with the first in the lowest byte: 0x53 is 'S', 0x45 'E', 0x43 'C'
// and 0x4D 'M', which must equal the text "SECM" in the description.
constexpr uint32_t kSECM = 0x4D434553;
constexpr uint32_t kOSTP = 0x5054534F;
constexpr uint32_t kBRIR = 0x52495242;

// The blocks mix the accepted spellings on purpose: 1380536898 is 0x52495242, the number behind
// "BRIR", and 2147483681 is 0x80000021. The third block gives no dataIndex and is the one found
// with index 0.
json Description() {
  return json::parse(R"({
    "wmi": {
      "ROOT\\WMI": {
        "KovoBackupWmi": [ { "InstanceName": "ACPI\\PNP0C14\\0_0", "Active": true } ],
        "$firmware": {
          "KovoBackupWmi": {
            "signature": "0x4B4F5653",
            "blocks": [
              { "func": "0x80000001", "dataSig": "SECM", "words": [3, 0, 0, 0, 1] },
              { "func": "0x80000001", "dataSig": "OSTP", "errorCode": 5, "words": [9] },
              { "func": "0x80000025", "dataSig": 1380536898, "words": [0, 0, 0, 0, 7] },
              { "func": 2147483681, "dataSig": "BRIR", "dataIndex": 1, "fails": true }
            ]
          }
        }
      }
    }
  })");
}

// Widening through uint32_t first keeps the code's bits, so 0x80041001 becomes -2147749889.
// Outputs are 0 or more, so a failure cannot be mistaken for a value.
int64_t Failed(HRESULT hr) {
  return -static_cast<int64_t>(static_cast<uint32_t>(hr));
}

// The literal carries no length prefix, so the result suits only callees that read to the
// terminating null, and it must not go to SysFreeString.
BSTR Bstr(const wchar_t* text) {
  return const_cast<BSTR>(text);
}

class WmiMethodTest : public ::testing::Test {
 protected:
  // The locator is released when this returns; the tests work through services_ alone.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ComPtr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               locator.GetVoidAddress()),
              S_OK);
    ASSERT_EQ(locator->ConnectServer(Bstr(L"ROOT\\WMI"), nullptr, nullptr, nullptr, 0, nullptr,
                                     nullptr, services_.GetAddressOf()),
              S_OK);
  }
  void TearDown() override {
    // Members are destroyed after TearDown, so without this Reset the last Release would come
    // after COM has shut down.
    services_.Reset();
    CoUninitialize();
  }

  // One call; the output parameter's value, or the failing HRESULT as a negative number.
  int64_t Call(const wchar_t* method, std::initializer_list<std::pair<const wchar_t*, uint32_t>> in,
               const wchar_t* output) {
    ComPtr<IWbemClassObject> cls, inClass, inParameters, outParameters;
    HRESULT hr =
        services_->GetObject(Bstr(L"KOVOBackupWMI"), 0, nullptr, cls.GetAddressOf(), nullptr);
    if (SUCCEEDED(hr))
      hr = cls->GetMethod(method, 0, inClass.GetAddressOf(), nullptr);
    if (SUCCEEDED(hr))
      hr = inClass->SpawnInstance(0, inParameters.GetAddressOf());
    // After a failed step the loop still runs but puts nothing, and hr keeps the first failure for
    // the return below.
    for (const auto& [name, word] : in) {
      VARIANT value;
      VariantInit(&value);
      value.vt = VT_I4;
      // WMI carries a uint32 as VT_I4, so 0x80000001 travels as a negative LONG with the same
      // bits; the cast on the output value undoes this.
      value.lVal = static_cast<LONG>(word);
      if (SUCCEEDED(hr))
        hr = inParameters->Put(name, 0, &value, 0);
    }
    if (SUCCEEDED(hr))
      hr = services_->ExecMethod(Bstr(kPath), Bstr(method), 0, nullptr, inParameters.Get(),
                                 outParameters.GetAddressOf(), nullptr);
    if (FAILED(hr))
      return Failed(hr);
    VARIANT value;
    hr = outParameters->Get(output, 0, &value, nullptr, nullptr);
    // A missing output or one of another type gives -1, which no failing HRESULT maps to.
    if (FAILED(hr) || value.vt != VT_I4)
      return -1;
    return static_cast<uint32_t>(value.lVal);
  }

  int64_t SystemConfig(uint32_t signature, uint32_t function, uint32_t tag) {
    return Call(L"SystemConfig", {{L"Sig", signature}, {L"Func", function}, {L"DataSig", tag}},
                L"ErrorCode");
  }
  int64_t SystemConfigEx(uint32_t function, uint32_t tag, uint32_t index) {
    return Call(
        L"SystemConfigEx",
        {{L"Sig", kSignature}, {L"Func", function}, {L"DataSig", tag}, {L"DataIndex", index}},
        L"ErrorCode");
  }
  // Reads from the block that the last successful configuration call selected. Call builds new
  // objects for each request, so that selection has to survive outside them.
  int64_t Word(uint32_t index) { return Call(L"GetBufferData", {{L"Index", index}}, L"DataN"); }

  // Constructed before SetUp runs, so the description is in place when the fixture connects.
  TempMachine machine_{Description()};
  ComPtr<IWbemServices> services_;
};

TEST_F(WmiMethodTest, ASelectedBlockAnswersItsWords) {
  EXPECT_EQ(SystemConfig(kSignature, 0x80000001, kSECM), 0);
  EXPECT_EQ(Word(0), 3);
  EXPECT_EQ(Word(4), 1);
  EXPECT_EQ(Word(5), 0) << "past the block's words";
  // The extended call selects by its index as well; the tag may be written as a number.
  EXPECT_EQ(SystemConfigEx(0x80000025, kBRIR, 0), 0);
  EXPECT_EQ(Word(4), 7);
}

TEST_F(WmiMethodTest, RefusalsAndFailures) {
  // A refused call leaves nothing selected: the words of the last block are gone.
  EXPECT_EQ(SystemConfig(kSignature, 0x80000001, kSECM), 0);
  // The call itself succeeds here; the refusal arrives as ErrorCode 1.
  EXPECT_EQ(SystemConfig(kSignature + 1, 0x80000001, kSECM), 1) << "another signature";
  EXPECT_EQ(Word(0), 0);
  EXPECT_EQ(SystemConfig(kSignature, 0x7FFFFFFF, kSECM), 2) << "no block of that function";
  // The block holds the word 9, yet an error code of its own leaves it unselected, so the next
  // read gives 0.
  EXPECT_EQ(SystemConfig(kSignature, 0x80000001, kOSTP), 5) << "the block's own error code";
  EXPECT_EQ(Word(0), 0);
  // A block marked "fails" makes ExecMethod fail, so an HRESULT comes back instead of an
  // ErrorCode.
  EXPECT_EQ(SystemConfigEx(0x80000021, kBRIR, 1), Failed(WBEM_E_FAILED));
  EXPECT_EQ(SystemConfigEx(0x80000025, kBRIR, 1), 2) << "the index is part of the choice";
}

TEST_F(WmiMethodTest, OnlyADescribedProviderServesMethods) {
  ComPtr<IWbemClassObject> cls, in;
  ASSERT_EQ(services_->GetObject(Bstr(L"KovoBackupWmi"), 0, nullptr, cls.GetAddressOf(), nullptr),
            S_OK);
  EXPECT_EQ(cls->GetMethod(L"NoSuchMethod", 0, in.GetAddressOf(), nullptr), WBEM_E_NOT_FOUND);
  EXPECT_EQ(Call(L"NoSuchMethod", {}, L"ErrorCode"), Failed(WBEM_E_NOT_FOUND));

  json description = Description();
  description["wmi"]["ROOT\\WMI"]["$firmware"]["KovoBackupWmi"]["failMethods"] = {"GetBufferData"};
  // The description is rewritten under an open connection, and services_ must answer from the new
  // one without reconnecting.
  machine_.WriteDescription(description);
  EXPECT_EQ(SystemConfig(kSignature, 0x80000001, kSECM), 0);
  EXPECT_EQ(Word(0), Failed(WBEM_E_FAILED));

  description["wmi"]["ROOT\\WMI"].erase("$firmware");
  machine_.WriteDescription(description);
  // The class itself is still found; without its "$firmware" entry, GetMethod is the step that
  // fails.
  EXPECT_EQ(Call(L"SystemConfig", {}, L"ErrorCode"), Failed(WBEM_E_NOT_FOUND));
}

}  // namespace
