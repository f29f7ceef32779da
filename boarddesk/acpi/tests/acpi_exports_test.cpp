// BoardDesk's late-bound dispatch routine against a recording object, and its exported ACPI
// functions against the service stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "acpi_service_testing.h"
#include "boarddesk/AcpiExports.h"
#include "boarddesk/InvokeDispatch.h"
#include "temp_machine.h"

namespace {

using acpi_testing::JournalOf;
using acpi_testing::ReadAcpiJournal;
using nlohmann::json;
using plat::testing::TempMachine;

// Records what reaches it; knows one name.
class RecordingDispatch final : public IDispatch {
 public:
  // The object lives on the test's stack, so the reference counts are constants and nothing ever
  // deletes it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // The lookup's locale is kept apart from Invoke's because the routine passes a different one to
  // each.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID lcid,
                                          DISPID* dispids) override {
    namesLcid = lcid;
    if (std::wstring(names[0]) != L"Known")
      return DISP_E_UNKNOWNNAME;
    *dispids = 17;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID lcid, WORD flags,
                                   DISPPARAMS* parameters, VARIANT*, EXCEPINFO*, UINT*) override {
    invokedId = dispid;
    invokeLcid = lcid;
    invokeFlags = flags;
    // Copies the variants bit by bit, so a string in here is still the caller's. These copies must
    // not be cleared, and their strings are valid only while the caller's are.
    arguments.assign(parameters->rgvarg, parameters->rgvarg + parameters->cArgs);
    // With no named arguments the count is 0 and the list stays empty.
    named.assign(parameters->rgdispidNamedArgs,
                 parameters->rgdispidNamedArgs + parameters->cNamedArgs);
    return 0x00000001;  // S_FALSE: not negative
  }

  LCID namesLcid = 0, invokeLcid = 0;
  DISPID invokedId = 0;
  WORD invokeFlags = 0;
  std::vector<VARIANT> arguments;
  std::vector<DISPID> named;
};

// A number held by value, so it needs no VariantClear.
VARIANT U4(uint32_t value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return v;
}

TEST(InvokeDispatch, HandsTheArgumentsOverLastFirst) {
  RecordingDispatch object;
  // Neither call gets as far as Invoke: without an object the routine answers E_FAIL itself, and a
  // failed name lookup comes back with its own code.
  EXPECT_EQ(InvokeDispatch(DISPATCH_METHOD, nullptr, nullptr, L"Known", 1, U4(1)), E_FAIL);
  EXPECT_EQ(InvokeDispatch(DISPATCH_METHOD, nullptr, &object, L"Other", 0), DISP_E_UNKNOWNNAME);

  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(L"kept");
  // Passed as 1, 2, text and recorded as text, 2, 1, because IDispatch::Invoke expects the
  // arguments in reverse order. S_FALSE shows that the object's own result is returned unchanged.
  EXPECT_EQ(InvokeDispatch(DISPATCH_METHOD, nullptr, &object, L"Known", 3, U4(1), U4(2), text),
            S_FALSE);
  EXPECT_EQ(object.namesLcid, 0x400u);
  EXPECT_EQ(object.invokeLcid, 0x800u);
  EXPECT_EQ(object.invokedId, 17);
  ASSERT_EQ(object.arguments.size(), 3u);
  EXPECT_EQ(object.arguments[0].vt, VT_BSTR);
  EXPECT_EQ(object.arguments[1].ulVal, 2u);
  EXPECT_EQ(object.arguments[2].ulVal, 1u);
  EXPECT_TRUE(object.named.empty());
  EXPECT_STREQ(text.bstrVal, L"kept");  // the caller still owns its argument
  VariantClear(&text);

  EXPECT_EQ(InvokeDispatch(DISPATCH_PROPERTYPUT, nullptr, &object, L"Known", 1, U4(5)), S_FALSE);
  EXPECT_EQ(object.invokeFlags, DISPATCH_PROPERTYPUT);
  // IDispatch requires the new value of a property put to be named DISPID_PROPERTYPUT. The method
  // call above had no named argument.
  EXPECT_EQ(object.named, std::vector<DISPID>{DISPID_PROPERTYPUT});
}

class AcpiExportsTest : public ::testing::Test {
 protected:
  // The exports need COM on the calling thread. S_OK, not S_FALSE, shows that the thread had no
  // COM before, so the one CoUninitialize in TearDown balances it.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

// One BIOS group, 11, with a single item whose value starts at 1. Each test adds its own service
// settings through `acpi`.
json Machine(json acpi = json::object()) {
  json items = {{{"id", 0x0B070001}, {"name", "Power Saving"}, {"value", 1}}};
  return {{"bios", {{"groups", {{{"group", 11}, {"items", items}}}}}}, {"acpi", acpi}};
}

TEST_F(AcpiExportsTest, WithoutTheServiceEveryExportAnswersZero) {
  TempMachine machine(Machine());
  // 77 is no value of the item, so finding it again after the calls proves that a failed read
  // leaves the caller's variable alone.
  DWORD value = 77, size = 4, method = 1;
  // Byte 0 starts as 0, so a 0xE1 written by AcpiGGrp would show.
  BYTE buffer[4] = {0, 1, 2, 3};
  EXPECT_EQ(AcpiInit(), 0);
  EXPECT_EQ(AcpiGetItem(0x0B070001, &value), 0);
  EXPECT_EQ(AcpiGetItemEx(0x0B070001, 0, &value), 0);
  EXPECT_EQ(AcpiSetItem(0x0B070001, 0, 1), 0);
  EXPECT_EQ(AcpiSetItemBuffer(0x0B070001, 0, buffer, &size), 0);
  EXPECT_EQ(AcpiMbif(buffer, &size), 0);
  EXPECT_EQ(AcpiCallMethod(&method, buffer, &size), 0);
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(AcpiGGrp(11, buffer, &size), 0);
  EXPECT_EQ(buffer[0], 0);  // untouched: the mark goes only into a request that is made
  EXPECT_EQ(AcpiGGrp(11, nullptr, &size), 0);
  DWORD empty = 0;
  EXPECT_EQ(AcpiGGrp(11, buffer, &empty), 0);
}

TEST_F(AcpiExportsTest, ExportsReachTheService) {
  TempMachine machine(Machine({{"boardInfo", {7, "board", 0x20001}}}));
  acpi_testing::RegisterAcpiService();
  EXPECT_EQ(AcpiInit(), 1);
  DWORD value = 0;
  EXPECT_EQ(AcpiGetItem(0x0B070001, &value), 1);
  EXPECT_EQ(value, 1u);
  // The item goes from 1 to 0 here. `value` still holds 1, so the 0 read next must come from the
  // service and proves that the write took effect.
  EXPECT_EQ(AcpiSetItem(0x0B070001, 0, 1), 1);
  EXPECT_EQ(AcpiGetItemEx(0x0B070001, 4, &value), 1);
  EXPECT_EQ(value, 0u);

  BYTE group[4096] = {};
  DWORD size = sizeof(group);
  // The answer supplies the method id that AcpiCallMethod needs below, so the group request has to
  // come first.
  EXPECT_EQ(AcpiGGrp(11, group, &size), 1);
  DWORD method;
  memcpy(&method, group + 12, 4);  // the first argument's data
  BYTE record[4096];
  size = sizeof(record);
  EXPECT_EQ(AcpiCallMethod(&method, record, &size), 1);
  // 0x0B070001 in little-endian order is 01 00 07 0B. The comparison is by bytes because the
  // string contains a NUL.
  EXPECT_EQ(memcmp(record + 12, "\x01\x00\x07\x0B", 4), 0);  // the item id

  // The board record into a buffer one byte too small for it: cut at the capacity.
  BYTE board[64];
  // The array is larger than the capacity announced below, so a write past that capacity would
  // land in a 0xEE byte and be seen instead of running off the array.
  memset(board, 0xEE, sizeof(board));
  // 45 bytes, so board[45] is the first byte that must stay untouched.
  DWORD capacity = 8 + 12 + 14 + 11;
  size = capacity;
  EXPECT_EQ(AcpiMbif(board, &size), 1);
  EXPECT_EQ(size, capacity);
  EXPECT_EQ(board[capacity], 0xEE);

  auto journal = ReadAcpiJournal();
  // The group buffer was all zeros, so the 0xE1 that the service received was put there by
  // AcpiGGrp.
  EXPECT_EQ(JournalOf(journal, "iAcpiGGrp")[0]["args"][1]["byte0"], 0xE1);
  EXPECT_EQ(JournalOf(journal, "iAcpiSetItem")[0]["args"], json::array({0x0B070001, 0, 1}));
  // The export takes a pointer to the method id, but the service receives the number itself.
  EXPECT_EQ(JournalOf(journal, "iAcpiCallMethod")[0]["args"][0], method);
}

TEST_F(AcpiExportsTest, AFailingServiceCallAnswersZero) {
  TempMachine machine(Machine({{"failMethods", {"iAcpiSetItemBuffer", "iAcpiInit"}}}));
  acpi_testing::RegisterAcpiService();
  EXPECT_EQ(AcpiInit(), 0);
  BYTE buffer[4] = {5, 6, 7, 8};
  DWORD size = sizeof(buffer);
  EXPECT_EQ(AcpiSetItemBuffer(0x0B070001, 0, buffer, &size), 0);
  // A failed call leaves the caller's bytes as they were.
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(AcpiMbif(buffer, &size), 0);  // the board record is not described
}

}  // namespace
