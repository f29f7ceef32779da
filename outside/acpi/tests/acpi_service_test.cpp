// The stand-in as far as its callers rely on it: the bytes of its records, its state shared by
// every process of the machine, and a description it cannot serve.
#include <gtest/gtest.h>

#include <vector>

#include "acpi_service_testing.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

using nlohmann::json;
using plat::testing::TempMachine;

// Runs each test inside an initialized COM apartment and gives it one helper that makes a complete
// late-bound call: ProgID to class, class to object, name to DISPID, then Invoke.
class AcpiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  // Calls a buffer method with a fresh 4096-byte array; the answer's bytes.
  HRESULT CallWithBuffer(const wchar_t* name, uint32_t first, std::vector<uint8_t>* answer) {
    CLSID clsid;
    ComPtr<IDispatch> service;
    HRESULT hr = CLSIDFromProgID(L"kvbexCom.axdata", &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                            service.GetVoidAddress());
    // Nothing has been allocated at this point, so returning early leaves no array behind.
    if (FAILED(hr))
      return hr;
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_I1;
    array.parray = SafeArrayCreateVector(VT_I1, 0, 4096);
    char* bytes;
    SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&bytes));
    // 0xE1 is 225, the first byte that the journal shows for such a call.
    bytes[0] = static_cast<char>(0xE1);
    SafeArrayUnaccessData(array.parray);
    // Passed by reference: it goes in as the array's capacity and comes back as the length of the
    // answer, which decides how many bytes are copied out below.
    uint32_t size = 4096;
    VARIANT arguments[3];
    for (VARIANT& v : arguments)
      VariantInit(&v);
    arguments[2].vt = VT_UI4;  // DISPPARAMS order: last argument first
    arguments[2].ulVal = first;
    arguments[1].vt = VT_BYREF | VT_VARIANT;
    // The array travels as a reference to this VARIANT, so the bytes the service fills in are
    // visible here after the call.
    arguments[1].pvarVal = &array;
    arguments[0].vt = VT_BYREF | VT_UI4;
    arguments[0].pulVal = &size;
    DISPID dispid;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    hr = service->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    DISPPARAMS parameters{arguments, nullptr, 3, 0};
    if (SUCCEEDED(hr))
      hr = service->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &parameters,
                           nullptr, nullptr, nullptr);
    // On failure the caller's vector stays as it was, and only the HRESULT tells what happened.
    if (SUCCEEDED(hr)) {
      SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&bytes));
      answer->assign(bytes, bytes + size);
      SafeArrayUnaccessData(array.parray);
    }
    // Frees the array on success and failure alike; the three argument VARIANTs own nothing, as
    // they hold a number and two references.
    VariantClear(&array);
    return hr;
  }
};

// One group with a single two-choice item. It gives no flag, so the record test also shows that
// the flag is then encoded as 0.
json Machine() {
  return {{"bios",
           {{"groups",
             {{{"group", 2},
               {"items",
                {{{"id", 0x02080001},
                  {"name", "Mode"},
                  {"method", 77},
                  {"default", 1},
                  {"choices", {"Off", "Turbo"}}}}}}}}}}};
}

// The machine must exist before the service is registered, because the registration goes into that
// machine's registry. The group list is the 8-byte header plus one 12-byte number, 20 in all. The
// item record adds up as 8 + 12 (id) + 13 (name) + 12 (flag) + 12 (default) + 12 (choice count) +
// 12 ("Off") + 14 ("Turbo") = 95.
TEST_F(AcpiServiceTest, RecordsAreLaidOutByteByByte) {
  TempMachine machine(Machine());
  acpi_testing::RegisterAcpiService();
  std::vector<uint8_t> group;
  ASSERT_EQ(CallWithBuffer(L"iAcpiGGrp", 2, &group), S_OK);
  EXPECT_EQ(group,
            (std::vector<uint8_t>{20, 0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0, 77, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> record;
  ASSERT_EQ(CallWithBuffer(L"iAcpiCallMethod", 77, &record), S_OK);
  std::vector<uint8_t> expected = {
      95, 0, 0, 0, 7,   0,   0,   0,                     // size, 7 arguments
      0,  0, 4, 0, 1,   0,   8,   2,   0,   0, 0, 0,     // id
      1,  0, 5, 0, 'M', 'o', 'd', 'e', 0,   0, 0, 0, 0,  // name (5 bytes, 4 padding)
      0,  0, 4, 0, 0,   0,   0,   0,   0,   0, 0, 0,     // flag
      0,  0, 4, 0, 1,   0,   0,   0,   0,   0, 0, 0,     // default
      0,  0, 4, 0, 2,   0,   0,   0,   0,   0, 0, 0,     // two choices
      1,  0, 4, 0, 'O', 'f', 'f', 0,   0,   0, 0, 0,     // "Off"
      1,  0, 6, 0, 'T', 'u', 'r', 'b', 'o', 0, 0, 0, 0, 0};
  EXPECT_EQ(record, expected);
}

TEST_F(AcpiServiceTest, ADescriptionItCannotServeFailsEveryCall) {
  json item = {{"name", "no id"}};
  // json::array states that the one-element list is an array; bare braces around a single json
  // value can be taken as a copy of that value.
  json group = {{"group", 2}, {"items", json::array({item})}};
  TempMachine machine(json{{"bios", {{"groups", json::array({group})}}}});
  acpi_testing::RegisterAcpiService();
  std::vector<uint8_t> unused;
  // The fault lies in the description, yet it surfaces as the result of an ordinary call, with the
  // reason in the machine's debug.log.
  EXPECT_EQ(CallWithBuffer(L"iAcpiGGrp", 2, &unused), E_FAIL);
  EXPECT_NE(machine.ReadFile("debug.log").find("\"id\" is missing"), std::string::npos);
}

}  // namespace
