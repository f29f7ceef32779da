/*
 * Checks the COM and automation layer as a client sees it: entering an apartment, creating a
 * registered server by ProgID, calling its members by name through IDispatch, and converting
 * VARIANTs from one type to another. The server tests make a TempMachine, write the server's keys
 * into its registry, and only then create the object, because creation looks the class up in those
 * keys. ComTest keeps the thread in an apartment around the test body, while the plain tests
 * either manage the apartment themselves or call conversion functions that need none. Strings and
 * arrays held in VARIANTs are freed by the test that holds them.
 */
#include <gtest/gtest.h>

#include "temp_machine.h"
#include "win32.h"

namespace {

using plat::testing::TempMachine;

// Serves both as the value of the ProgID's CLSID key and as a key name under CLSID, so the lookup
// from ProgID to server works only while the two spellings agree.
constexpr wchar_t kClass[] = L"{6B1D0C55-1F2E-4C3A-9A10-223344556677}";

// Registers the test server module under a ProgID, as a server's installer would.
void RegisterTestServer(const wchar_t* progId) {
  std::wstring module = plat::ToWindowsPath(plat::testing::TestProgramFolder() + "/TestServer.dll");
  // An ASSERT inside the lambda returns from the lambda alone: a failed write marks the test as
  // failed, but the remaining key is still written. The size is in bytes and counts the
  // terminator, hence size() + 1.
  auto set = [](const std::wstring& key, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
  };
  set(std::wstring(progId) + L"\\CLSID", kClass);
  set(std::wstring(L"CLSID\\") + kClass + L"\\LocalServer32", L"\"" + module + L"\" /automation");
}

class ComTest : public ::testing::Test {
 protected:
  // S_FALSE would also be a success, but it would mean that an earlier test left this thread in an
  // apartment, so exactly S_OK is asked for.
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  void TearDown() override { CoUninitialize(); }

  // Uses EXPECT because ASSERT cannot return from a function that yields a value. A failed
  // creation therefore comes back to the caller, who has to test the pointer before using it.
  ComPtr<IDispatch> Create(const wchar_t* progId) {
    CLSID clsid;
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<IDispatch> object;
    // The context matches the LocalServer32 key that RegisterTestServer writes.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               object.GetVoidAddress()),
              S_OK);
    return object;
  }

  // Calls by name with the arguments in the caller's order, as late-bound clients do.
  HRESULT Call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> arguments,
               VARIANT* result) {
    DISPID dispid;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
    // An unknown name ends here with the server's own code, before Invoke and before dispid is
    // used.
    if (FAILED(hr))
      return hr;
    // DISPPARAMS wants the arguments last to first, so {10, 3} is handed over as {3, 10}. The
    // copies are shallow: strings and pointers inside still belong to the caller, and nothing is
    // cleared here.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put must name its new value DISPID_PROPERTYPUT. Named arguments stand first in
    // the array, which after the reversal is the caller's last argument. `put` is a local that has
    // to live until Invoke returns.
    if (flags & DISPATCH_PROPERTYPUT) {
      parameters.rgdispidNamedArgs = &put;
      parameters.cNamedArgs = 1;
    }
    return object->Invoke(dispid, IID_NULL, LOCALE_SYSTEM_DEFAULT, flags, &parameters, result,
                          nullptr, nullptr);
  }

  static VARIANT U4(uint32_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
  }
};

// A plain TEST, because the ComTest fixture would already have entered an apartment before the
// first check.
TEST(ComApartment, CreationNeedsAnInitialisedThread) {
  TempMachine machine;
  // Starts as a non-null value so that the later check proves that a failed creation writes null
  // to the out parameter.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(IID_NULL, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // S_FALSE still counts as an entry that must be balanced, while the refused change of mode does
  // not. That makes two entries, and so two calls of CoUninitialize at the end.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(L"No.Such.Class", &clsid), CO_E_CLASSSTRING);
  // A well-formed id that is registered as no class, so the failure comes from the registry lookup
  // and not from parsing.
  EXPECT_EQ(
      CoCreateInstance(clsid = IID_IDispatch, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
      REGDB_E_CLASSNOTREG);
  CoUninitialize();
  CoUninitialize();
}

TEST_F(ComTest, LateBoundCallsReachTheRegisteredServer) {
  TempMachine machine;
  RegisterTestServer(L"Kovo.TestServer");
  // The ProgID is written here in lower case but was registered with capitals: the lookup has to
  // ignore case. The pointer is declared after the machine, so the object is released first, and
  // both go before TearDown leaves the apartment.
  ComPtr<IDispatch> server = Create(L"kovo.testserver");
  ASSERT_TRUE(server);

  VARIANT result;
  VariantInit(&result);
  // Subtraction shows the order of the arguments: 10 - 3 is 7, while swapped arguments would give
  // -7 in the signed result.
  ASSERT_EQ(Call(server.Get(), L"SUBTRACT", DISPATCH_METHOD, {U4(10), U4(3)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 7);  // the first argument stays first

  uint32_t value = 21;
  VARIANT byReference;
  VariantInit(&byReference);
  // The VARIANT carries the address of `value`, so the server's answer arrives there (21 becomes
  // 42) and no result is asked for.
  byReference.vt = VT_BYREF | VT_UI4;
  byReference.pulVal = &value;
  ASSERT_EQ(Call(server.Get(), L"Twice", DISPATCH_METHOD, {byReference}, nullptr), S_OK);
  EXPECT_EQ(value, 42u);

  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  name.bstrVal = SysAllocString(L"changed");
  ASSERT_EQ(Call(server.Get(), L"Name", DISPATCH_PROPERTYPUT, {name}, nullptr), S_OK);
  // A put leaves the string with the caller, who frees it here. Reading "changed" back afterwards
  // shows that the server kept a copy of its own.
  VariantClear(&name);
  ASSERT_EQ(Call(server.Get(), L"Name", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_STREQ(result.bstrVal, L"changed");
  VariantClear(&result);

  EXPECT_EQ(Call(server.Get(), L"NoSuchMember", DISPATCH_METHOD, {}, nullptr), DISP_E_UNKNOWNNAME);
  // "Twice" is a known name, so this call gets past GetIDsOfNames and is refused by Invoke, as a
  // method that is no property. That is why the code differs from the one for an unknown name.
  EXPECT_EQ(Call(server.Get(), L"Twice", DISPATCH_PROPERTYGET, {}, nullptr), DISP_E_MEMBERNOTFOUND);
}

TEST_F(ComTest, AServerCanReplaceAnArrayPassedByReference) {
  TempMachine machine;
  RegisterTestServer(L"Kovo.TestServer");
  ComPtr<IDispatch> server = Create(L"Kovo.TestServer");
  ASSERT_TRUE(server);

  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_I1;
  // Two elements, with bounds 0 to 1: too small for the five bytes asked for below, so the server
  // has to put a larger array in its place.
  array.parray = SafeArrayCreateVector(VT_I1, 0, 2);
  char* bytes;
  ASSERT_EQ(SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&bytes)), S_OK);
  bytes[0] = 'a';
  // The array must be unlocked before the call, since a locked array cannot be destroyed or
  // resized.
  SafeArrayUnaccessData(array.parray);
  VARIANT data;
  VariantInit(&data);
  // Points at the whole VARIANT and not at the array, which lets the server exchange the array
  // pointer inside it.
  data.vt = VT_BYREF | VT_VARIANT;
  data.pvarVal = &array;
  uint32_t size = 5;
  VARIANT sizeArgument;
  VariantInit(&sizeArgument);
  sizeArgument.vt = VT_BYREF | VT_UI4;
  sizeArgument.pulVal = &size;

  ASSERT_EQ(Call(server.Get(), L"Fill", DISPATCH_METHOD, {data, sizeArgument}, nullptr), S_OK);
  ASSERT_EQ(array.vt, VT_ARRAY | VT_I1);
  LONG upper;
  ASSERT_EQ(SafeArrayGetUBound(array.parray, 1, &upper), S_OK);
  // The bound is the last index and not the count: five elements from 0 end at 4.
  EXPECT_EQ(upper, 4);
  // The address is fetched again because the earlier one pointed into the array that was replaced.
  SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&bytes));
  EXPECT_EQ(std::string(bytes, 5), "abcde");
  SafeArrayUnaccessData(array.parray);
  EXPECT_EQ(VariantClear(&array), S_OK);
}

TEST(Automation, ConvertsBetweenNumbersTextAndBooleans) {
  struct Case {
    VARIANT source;
    VARTYPE to;
    HRESULT hr;
    int64_t number;       // for integer results
    const wchar_t* text;  // for VT_BSTR results
  };
  auto text = [](const wchar_t* t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(t);
    return v;
  };
  auto i4 = [](LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
  };
  auto r8 = [](double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
  };
  // 300 is above the 255 that VT_UI1 holds. Halves go to the even neighbour, so 2.5 gives 2 but
  // 3.5 gives 4. The largest 64-bit value is listed as -1, which is what its bits are as an
  // int64_t. In the failing rows, number and text are not looked at.
  Case cases[] = {
      {text(L"18446744073709551615"), VT_UI8, S_OK, -1, nullptr},
      {text(L"-5"), VT_I4, S_OK, -5, nullptr},
      {text(L"300"), VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
      {text(L"abc"), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {i4(-1), VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
      {r8(2.5), VT_I4, S_OK, 2, nullptr},
      {r8(3.5), VT_I4, S_OK, 4, nullptr},
      {i4(-42), VT_BSTR, S_OK, 0, L"-42"},
  };
  for (Case& c : cases) {
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &c.source, 0, c.to), c.hr) << c.to;
    if (c.hr == S_OK && c.to == VT_BSTR) {
      EXPECT_STREQ(out.bstrVal, c.text);
    }
    if (c.hr == S_OK && c.to == VT_UI8) {
      EXPECT_EQ(static_cast<int64_t>(out.ullVal), c.number);
    }
    if (c.hr == S_OK && c.to == VT_I4) {
      EXPECT_EQ(out.lVal, c.number);
    }
    VariantClear(&out);
    VariantClear(&c.source);
  }
}

// The text that WMI methods and the fan service hand over, read as the numbers asked for.
TEST(Automation, ReadsNumbersInTextWithBlanksSignsSeparatorsAndHexDigits) {
  constexpr HRESULT kMismatch = DISP_E_TYPEMISMATCH;
  constexpr HRESULT kOverflow = DISP_E_OVERFLOW;
  struct Expected {
    HRESULT hr;
    int64_t value;
  };
  struct Case {
    const wchar_t* text;
    Expected i4, ui4, i8, truth;
  };
  // A separator may stand anywhere after the first digit, so "1,00" is 100. A sign may lead, trail
  // or stand apart from the digits. The truth value asks only whether the number is zero, so
  // 4294967296 is true although it overflows 32 bits; 1e400 is beyond a double and overflows for
  // all four types.
  const Case cases[] = {
      {L"  42\t", {S_OK, 42}, {S_OK, 42}, {S_OK, 42}, {S_OK, -1}},
      {L"\u00a042\r\n", {S_OK, 42}, {S_OK, 42}, {S_OK, 42}, {S_OK, -1}},
      {L" - 3 ", {S_OK, -3}, {kOverflow, 0}, {S_OK, -3}, {S_OK, -1}},
      {L"5-", {S_OK, -5}, {kOverflow, 0}, {S_OK, -5}, {S_OK, -1}},
      {L"+4", {S_OK, 4}, {S_OK, 4}, {S_OK, 4}, {S_OK, -1}},
      {L"1,234,567", {S_OK, 1234567}, {S_OK, 1234567}, {S_OK, 1234567}, {S_OK, -1}},
      {L"1,00", {S_OK, 100}, {S_OK, 100}, {S_OK, 100}, {S_OK, -1}},
      {L",5", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}},
      {L"1 2", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}},
      {L" &h1F ", {S_OK, 31}, {S_OK, 31}, {S_OK, 31}, {S_OK, -1}},
      {L"&O17", {S_OK, 15}, {S_OK, 15}, {S_OK, 15}, {S_OK, -1}},
      // Hex digits are a bit pattern: all ones is -1 in 32 bits, and no more than 32 fit.
      {L"&HFFFFFFFF", {S_OK, -1}, {S_OK, 4294967295}, {S_OK, 4294967295}, {S_OK, -1}},
      {L"&H100000000", {kOverflow, 0}, {kOverflow, 0}, {S_OK, 4294967296}, {S_OK, -1}},
      {L"-&H1F", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}},
      {L"&H1G", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}},
      {L"0x1F", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}},
      {L"1,000.5", {S_OK, 1000}, {S_OK, 1000}, {S_OK, 1000}, {S_OK, -1}},
      {L"3.5", {S_OK, 4}, {S_OK, 4}, {S_OK, 4}, {S_OK, -1}},
      {L"1E+3", {S_OK, 1000}, {S_OK, 1000}, {S_OK, 1000}, {S_OK, -1}},
      {L"1e", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}},
      {L"1e400", {kOverflow, 0}, {kOverflow, 0}, {kOverflow, 0}, {kOverflow, 0}},
      {L"-0", {S_OK, 0}, {S_OK, 0}, {S_OK, 0}, {S_OK, 0}},
      {L"4294967296", {kOverflow, 0}, {kOverflow, 0}, {S_OK, 4294967296}, {S_OK, -1}},
      {L" ", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}},
      // The truth words are a truth value and nothing else.
      {L"tRUE", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {S_OK, -1}},
      {L"#FALSE#", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {S_OK, 0}},
      {L" True", {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}, {kMismatch, 0}},
  };
  for (const Case& c : cases) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(c.text);
    const std::pair<VARTYPE, Expected> targets[] = {
        {VT_I4, c.i4}, {VT_UI4, c.ui4}, {VT_I8, c.i8}, {VT_BOOL, c.truth}};
    for (const auto& [vt, expected] : targets) {
      // The ASSERTs below end the whole test, so the trace is what tells which text and type
      // failed.
      SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" to vt " << vt);
      VARIANT out;
      VariantInit(&out);
      ASSERT_EQ(VariantChangeType(&out, &source, 0, vt), expected.hr);
      if (expected.hr != S_OK)
        continue;
      ASSERT_EQ(out.vt, vt);
      // Each type is read from its own member: the same 32 bits of "&HFFFFFFFF" are -1 in lVal and
      // 4294967295 in ulVal. A true boolVal is a signed 16-bit -1.
      const int64_t got = vt == VT_I4    ? out.lVal
                          : vt == VT_UI4 ? static_cast<int64_t>(out.ulVal)
                          : vt == VT_I8  ? out.llVal
                                         : out.boolVal;
      EXPECT_EQ(got, expected.value);
    }
    VariantClear(&source);
  }
}

TEST(Automation, ATruthValueReadsAsMinusOneOrZero) {
  for (VARIANT_BOOL truth : {VARIANT_TRUE, VARIANT_FALSE}) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BOOL;
    source.boolVal = truth;
    VARIANT text;
    VariantInit(&text);
    ASSERT_EQ(VariantChangeType(&text, &source, 0, VT_BSTR), S_OK);
    // VARIANT_TRUE is -1, and without the VARIANT_ALPHABOOL flag it is written as that number and
    // not as a word.
    EXPECT_STREQ(text.bstrVal, truth ? L"-1" : L"0");
    VariantClear(&text);
  }
}

}  // namespace
