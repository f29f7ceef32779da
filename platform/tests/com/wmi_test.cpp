/*
 * Checks the WMI client interfaces against a machine described in JSON, from connecting to a
 * namespace through running a WQL query to reading typed properties. The fixture writes the
 * description, starts COM and creates the locator; its helpers then build on each other, with
 * Connect giving services, Run an enumerator, All the held objects and Joined one comparable text.
 * Show turns a property into a string that carries the variant type, so a wrong type fails a test
 * just as a wrong value does. Interfaces have to be released before COM is shut down, which
 * TearDown does for the locator and the tests do for what they hold. The last test works without
 * the fixture because it needs COM uninitialized at first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_machine.h"
#include "win32.h"

namespace {

using nlohmann::json;
using plat::testing::TempMachine;

// The odd values each serve a test. Capacity appears both as a number and as text,
// SMBIOSMemoryType is set, absent and null across the three modules, and AdapterRAM lies above the
// signed 32-bit range. "$types" declares types for a class of the test's own, leaving Extra
// undeclared.
json Description() {
  return json::parse(R"({
    "wmi": {
      "ROOT\\CIMV2": {
        "Win32_Processor": [
          { "DeviceID": "CPU0", "Name": "Kovo Test CPU", "Manufacturer": "GenuineIntel",
            "NumberOfCores": 8 }
        ],
        "Win32_PhysicalMemory": [
          { "Tag": "Physical Memory 0", "Capacity": 17179869184, "ConfiguredClockSpeed": 5600,
            "Manufacturer": "Kovo", "SMBIOSMemoryType": 34 },
          { "Tag": "Physical Memory 1", "Capacity": "17179869184", "ConfiguredClockSpeed": 0,
            "Manufacturer": "Kovo" },
          { "Tag": "Physical Memory 2", "Capacity": 8589934592, "ConfiguredClockSpeed": 4800,
            "Manufacturer": "Other's", "SMBIOSMemoryType": null }
        ],
        "Win32_VideoController": [
          { "DeviceID": "VideoController1", "Name": "Big GPU", "AdapterRAM": 4293918720 }
        ],
        "Win32_BIOS": [
          { "Name": "BIOS Date: 01/15/24", "SMBIOSBIOSVersion": "1.20",
            "ReleaseDate": "20240115000000.000000+000" }
        ],
        "Win32_ComputerSystem": [ { "Name": "DESK", "OEMStringArray": ["a", "b", "c", "d", "e"] } ],
        "Win32_SystemEnclosure": [ { "Tag": "System Enclosure 0", "ChassisTypes": [3] } ],
        "Win32_PnPSignedDriver": [
          { "DeviceName": "Inbox NIC", "DeviceClass": "NET", "DriverProviderName": "Microsoft" },
          { "DeviceName": "Kovo NIC", "DeviceClass": "NET", "DriverProviderName": "Kovo" },
          { "DeviceName": "Kovo GPU", "DeviceClass": "DISPLAY", "DriverProviderName": "Kovo" }
        ],
        "$types": { "Kovo_Custom": { "Count": "uint8", "Big": "sint64" } },
        "Kovo_Custom": [ { "Count": 7, "Big": -5, "Extra": true } ]
      },
      "ROOT\\WMI": {
        "KovoBackupWmi": [ { "InstanceName": "ACPI\\PNP0C14\\0_0", "Active": true } ]
      },
      "root\\Microsoft\\Windows\\Storage": {
        "MSFT_PhysicalDisk": [
          { "FriendlyName": "SSD-A", "MediaType": 4, "Size": "1000204886016" },
          { "FriendlyName": "HDD-B", "MediaType": 3, "Size": 2000398934016 }
        ]
      }
    }
  })");
}

// Drops const for parameters declared as BSTR. The text has no length prefix and is not from
// SysAllocString, so it must not be freed as a BSTR.
BSTR Bstr(const wchar_t* text) {
  return const_cast<BSTR>(text);
}

// A property as one comparable text: its variant type and value, or the failure.
std::string Show(IWbemClassObject* object, const wchar_t* name, CIMTYPE* type = nullptr) {
  VARIANT value;
  // Get fills the variant itself, so it needs no VariantInit. A null type pointer means the caller
  // does not want the CIM type.
  HRESULT hr = object->Get(name, 0, &value, type, nullptr);
  // Kept apart from "null": a property the class lacks is a failure, while a property without
  // value is a success with VT_NULL.
  if (hr == WBEM_E_NOT_FOUND)
    return "not found";
  if (FAILED(hr))
    return "error";
  std::string text;
  switch (value.vt) {
    case VT_NULL:
      text = "null";
      break;
    case VT_BSTR:
      text = "bstr:" + plat::ToUtf8(value.bstrVal);
      break;
    case VT_I4:
      text = "i4:" + std::to_string(value.lVal);
      break;
    case VT_UI1:
      text = "ui1:" + std::to_string(value.bVal);
      break;
    case VT_BOOL:
      // VARIANT_TRUE is -1, so the test is for nonzero and not for 1.
      text = std::string("bool:") + (value.boolVal ? "true" : "false");
      break;
    default:
      // Types without a case of their own, arrays among them, show only their number; the array
      // test reads those variants directly.
      text = "vt:" + std::to_string(value.vt);
  }
  // Frees the BSTR a string value owns; text already holds its own copy.
  VariantClear(&value);
  return text;
}

class WmiTest : public ::testing::Test {
 protected:
  // Only the locator is shared by the tests. They connect to the namespaces they need, since the
  // namespace is often what is being tested.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               locator_.GetVoidAddress()),
              S_OK);
  }
  void TearDown() override {
    // The member's destructor would run after CoUninitialize, so the reference has to go here.
    locator_.Reset();
    CoUninitialize();
  }

  // Hands back ConnectServer's own result, so that tests can compare the exact error code.
  HRESULT Connect(const wchar_t* nameSpace, ComPtr<IWbemServices>* services) {
    return locator_->ConnectServer(Bstr(nameSpace), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                   services->GetAddressOf());
  }

  // The connection is a local and is released on return, so the enumerator must go on working
  // without the caller holding the services. A failed connection leaves out untouched.
  HRESULT Run(const wchar_t* nameSpace, const wchar_t* query, ComPtr<IEnumWbemClassObject>* out,
              LONG flags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY) {
    ComPtr<IWbemServices> services;
    HRESULT hr = Connect(nameSpace, &services);
    if (FAILED(hr))
      return hr;
    return services->ExecQuery(Bstr(L"WQL"), Bstr(query), flags, nullptr, out->GetAddressOf());
  }

  // Every object of a query, walked one at a time as the system's callers walk it.
  std::vector<ComPtr<IWbemClassObject>> All(const wchar_t* nameSpace, const wchar_t* query,
                                            HRESULT* result = nullptr) {
    ComPtr<IEnumWbemClassObject> enumerator;
    HRESULT hr = Run(nameSpace, query, &enumerator);
    // Stored before the walk, so the caller sees the result of the query and not the WBEM_S_FALSE
    // that ends the loop.
    if (result != nullptr)
      *result = hr;
    std::vector<ComPtr<IWbemClassObject>> objects;
    // A failed query skips the loop, so the null enumerator is not touched.
    while (SUCCEEDED(hr)) {
      IWbemClassObject* object = nullptr;
      ULONG returned = 0;
      hr = enumerator->Next(WBEM_INFINITE, 1, &object, &returned);
      // The end has to be read from the count: WBEM_S_FALSE is a success code, and SUCCEEDED alone
      // would keep the loop going.
      if (returned == 0)
        break;
      ComPtr<IWbemClassObject> held;
      // Next hands over a reference the caller owns. Attach takes it without adding another, where
      // an ordinary assignment would leave one too many.
      held.Attach(object);
      objects.push_back(held);
    }
    return objects;
  }

  // The values come in enumeration order, for example "i4:4,i4:3" for the two disks. Show returns
  // at least a word, so an empty text means no object came back. The query's HRESULT is dropped,
  // so a caller that cares must check it separately.
  std::string Joined(const wchar_t* nameSpace, const wchar_t* query, const wchar_t* property) {
    std::string text;
    for (auto& object : All(nameSpace, query))
      text += (text.empty() ? "" : ",") + Show(object.Get(), property);
    return text;
  }

  TempMachine machine_{Description()};
  ComPtr<IWbemLocator> locator_;
};

// Spelling covers letter case and the "\\.\" prefix for the local machine. An unknown name and an
// empty one are both refused with the same code.
TEST_F(WmiTest, ConnectsToTheKnownNamespacesInAnySpelling) {
  struct Case {
    const wchar_t* nameSpace;
    HRESULT expected;
  } cases[] = {
      {L"ROOT\\CIMV2", S_OK},
      {L"root\\cimv2", S_OK},
      {L"\\\\.\\ROOT\\CIMV2", S_OK},
      {L"ROOT\\WMI", S_OK},
      {L"ROOT\\microsoft\\windows\\storage", S_OK},
      {L"ROOT\\MICROSOFT\\WINDOWS\\STORAGE", S_OK},
      {L"ROOT\\Nothing", WBEM_E_INVALID_NAMESPACE},
      {L"", WBEM_E_INVALID_NAMESPACE},
  };
  for (const Case& c : cases) {
    ComPtr<IWbemServices> services;
    EXPECT_EQ(Connect(c.nameSpace, &services), c.expected) << plat::ToUtf8(c.nameSpace);
    // A refused connection must leave the out pointer null as well as return the error.
    EXPECT_EQ(static_cast<bool>(services), c.expected == S_OK);
    if (services) {
      // WMI clients customarily set the proxy's security right after connecting and give up if
      // that fails, so the services object has to accept the call.
      EXPECT_EQ(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                  RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                  EOAC_NONE),
                S_OK);
    }
  }
}

TEST_F(WmiTest, EachNamespaceAnswersFromItsOwnSection) {
  // The request spells the namespace in lower case and the description in mixed case, so the
  // section is matched without regard to case.
  EXPECT_EQ(Joined(L"ROOT\\microsoft\\windows\\storage", L"SELECT * FROM MSFT_PhysicalDisk",
                   L"MediaType"),
            "i4:4,i4:3");
  EXPECT_EQ(Joined(L"ROOT\\WMI", L"SELECT * FROM KovoBackupWmi", L"Active"), "bool:true");
  HRESULT hr;
  // Win32_Processor has an instance under ROOT\CIMV2; an empty answer here shows that sections do
  // not leak into one another.
  EXPECT_TRUE(All(L"ROOT\\WMI", L"SELECT * FROM Win32_Processor", &hr).empty());
  EXPECT_EQ(hr, S_OK);  // a class the machine lacks answers no instance, not an error
}

// Keywords, class and property names, and compared text all ignore case. In the OR query, module 0
// passes with 5600 > 5000, module 1 because NOT (Tag <> ...) holds for its tag, and module 2 with
// 4800 passes neither. IS NULL matches both module 1, which lacks the property, and module 2,
// where it is null.
TEST_F(WmiTest, QueriesSelectAndFilter) {
  struct Case {
    const wchar_t* query;
    const wchar_t* property;
    const char* expected;
  } cases[] = {
      {L"SELECT * FROM Win32_PhysicalMemory", L"Tag",
       "bstr:Physical Memory 0,bstr:Physical Memory 1,bstr:Physical Memory 2"},
      {L"select tag from win32_physicalmemory where manufacturer = 'kovo'", L"Tag",
       "bstr:Physical Memory 0,bstr:Physical Memory 1"},
      {L"SELECT * FROM Win32_PhysicalMemory WHERE Manufacturer = \"Kovo\" AND "
       L"ConfiguredClockSpeed = 5600",
       L"Tag", "bstr:Physical Memory 0"},
      {L"SELECT * FROM Win32_PhysicalMemory WHERE Capacity = 8589934592", L"Tag",
       "bstr:Physical Memory 2"},
      {L"SELECT * FROM Win32_PhysicalMemory WHERE Manufacturer = 'Other\\'s'", L"Tag",
       "bstr:Physical Memory 2"},
      {L"SELECT * FROM Win32_PhysicalMemory WHERE ConfiguredClockSpeed > 5000 OR "
       L"NOT (Tag <> 'Physical Memory 1')",
       L"Tag", "bstr:Physical Memory 0,bstr:Physical Memory 1"},
      {L"SELECT * FROM Win32_PhysicalMemory WHERE SMBIOSMemoryType IS NULL", L"Tag",
       "bstr:Physical Memory 1,bstr:Physical Memory 2"},
      {L"SELECT * FROM Win32_PnPSignedDriver where (DeviceClass=\"NET\" AND "
       L"DriverProviderName!=\"Microsoft\")",
       L"DeviceName", "bstr:Kovo NIC"},
      {L"SELECT * FROM Win32_PnPSignedDriver where (DeviceClass=\"SOFTWARECOMPONENT\")",
       L"DeviceName", ""},
      {L"SELECT * FROM Win32_PhysicalMemory WHERE Manufacturer = 'Nobody'", L"Tag", ""},
      // A class that WMI has but the machine lacks answers no instance, not an error.
      {L"SELECT * FROM Win32_DiskDrive", L"Name", ""},
  };
  for (const Case& c : cases) {
    // Starts as a failure so that the check passes only if All really stores a result.
    HRESULT hr = E_FAIL;
    // The query runs twice because Joined hides the result code. Without this run, a refused query
    // would pass the cases that expect an empty text.
    All(L"ROOT\\CIMV2", c.query, &hr);
    EXPECT_EQ(hr, S_OK) << plat::ToUtf8(c.query);
    EXPECT_EQ(Joined(L"ROOT\\CIMV2", c.query, c.property), c.expected) << plat::ToUtf8(c.query);
  }
}

// Most of these break the grammar at one point: a missing list, FROM, condition, closing quote or
// parenthesis. Others are well formed but use LIKE, DELETE or a property the class does not have.
// The last is a valid query under an unknown language name, which has its own error code.
TEST_F(WmiTest, RefusesQueriesOutsideTheSubsetAndUnknownClasses) {
  struct Case {
    const wchar_t* language;
    const wchar_t* query;
    HRESULT expected;
  } cases[] = {
      {L"WQL", L"SELECT FROM Win32_Processor", WBEM_E_INVALID_QUERY},
      {L"WQL", L"SELECT * Win32_Processor", WBEM_E_INVALID_QUERY},
      {L"WQL", L"SELECT * FROM Win32_Processor WHERE", WBEM_E_INVALID_QUERY},
      {L"WQL", L"SELECT * FROM Win32_Processor WHERE Name = 'open", WBEM_E_INVALID_QUERY},
      {L"WQL", L"SELECT * FROM Win32_Processor WHERE (Name = 'x'", WBEM_E_INVALID_QUERY},
      {L"WQL", L"SELECT * FROM Win32_Processor WHERE Name LIKE 'x%'", WBEM_E_INVALID_QUERY},
      {L"WQL", L"SELECT Nope FROM Win32_Processor", WBEM_E_INVALID_QUERY},
      {L"WQL", L"SELECT * FROM Win32_Processor WHERE Nope = 1", WBEM_E_INVALID_QUERY},
      {L"WQL", L"DELETE FROM Win32_Processor", WBEM_E_INVALID_QUERY},
      {L"SQL", L"SELECT * FROM Win32_Processor", WBEM_E_INVALID_QUERY_TYPE},
  };
  // Conditions nested or chained past any real query, as hostile text could send them.
  std::wstring nots = L"SELECT * FROM Win32_Processor WHERE ";
  // Copied while the text still ends at WHERE, before the loop adds to it.
  std::wstring parentheses = nots;
  std::wstring chain = nots + L"Name = 'x'";
  // At 100000 levels, a parser that recursed without a limit would run out of stack, so the
  // refusal has to come from a bound on the condition. The flat AND chain is held to a bound too.
  for (int i = 0; i < 100000; ++i) {
    nots += L"NOT ";
    parentheses += L"(";
    chain += L" AND Name = 'x'";
  }
  nots += L"Name = 'x'";
  // Closing as many parentheses as were opened keeps the text balanced, so depth is the only
  // ground for refusing it.
  parentheses += L"Name = 'x'" + std::wstring(100000, L')');
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The cases store raw pointers into the three strings, which must therefore stay unchanged and
  // alive until the loop below is done.
  for (const std::wstring* deep : {&nots, &parentheses, &chain})
    all.push_back({L"WQL", deep->c_str(), WBEM_E_INVALID_QUERY});
  ComPtr<IWbemServices> services;
  ASSERT_EQ(Connect(L"ROOT\\CIMV2", &services), S_OK);
  for (const Case& c : all) {
    ComPtr<IEnumWbemClassObject> enumerator;
    EXPECT_EQ(services->ExecQuery(Bstr(c.language), Bstr(c.query), WBEM_FLAG_FORWARD_ONLY, nullptr,
                                  enumerator.GetAddressOf()),
              c.expected)
        << plat::ToUtf8(c.query).substr(0, 80);
    // A refused query hands out no enumerator.
    EXPECT_FALSE(enumerator);
  }
}

// The variant type and the CIM type differ by design. 64-bit integers arrive as text and uint16
// and uint32 as VT_I4, so 4293918720 reads as 4293918720 - 4294967296 = -1048576. uint8 arrives as
// VT_UI1. Extra has no declared type and gets CIM_BOOLEAN from its JSON value, and __RELPATH
// doubles the backslashes of the key.
TEST_F(WmiTest, GetTypesValuesAsWmiDoes) {
  struct Case {
    const wchar_t* nameSpace;
    const wchar_t* query;
    const wchar_t* property;
    const char* expected;
    CIMTYPE type;
  } cases[] = {
      {L"ROOT\\CIMV2", L"SELECT * FROM Win32_PhysicalMemory", L"Capacity", "bstr:17179869184",
       CIM_UINT64},
      {L"ROOT\\CIMV2", L"SELECT * FROM Win32_PhysicalMemory", L"ConfiguredClockSpeed", "i4:5600",
       CIM_UINT32},
      {L"ROOT\\CIMV2", L"SELECT * FROM Win32_PhysicalMemory", L"manufacturer", "bstr:Kovo",
       CIM_STRING},
      // In the schema but not in the description: a property without value.
      {L"ROOT\\CIMV2", L"SELECT * FROM Win32_PhysicalMemory", L"PartNumber", "null", CIM_STRING},
      {L"ROOT\\CIMV2", L"SELECT * FROM Win32_PhysicalMemory", L"NoSuchProperty", "not found", 0},
      {L"ROOT\\CIMV2", L"SELECT * FROM Win32_VideoController", L"AdapterRAM", "i4:-1048576",
       CIM_UINT32},
      {L"ROOT\\CIMV2", L"SELECT * FROM Win32_BIOS", L"smbiosbiosversion", "bstr:1.20", CIM_STRING},
      {L"ROOT\\CIMV2", L"SELECT * FROM Win32_BIOS", L"ReleaseDate",
       "bstr:20240115000000.000000+000", CIM_DATETIME},
      {L"ROOT\\CIMV2", L"SELECT * FROM Win32_Processor", L"NumberOfCores", "i4:8", CIM_UINT32},
      {L"ROOT\\CIMV2", L"SELECT * FROM Kovo_Custom", L"Count", "ui1:7", CIM_UINT8},
      {L"ROOT\\CIMV2", L"SELECT * FROM Kovo_Custom", L"Big", "bstr:-5", CIM_SINT64},
      {L"ROOT\\CIMV2", L"SELECT * FROM Kovo_Custom", L"Extra", "bool:true", CIM_BOOLEAN},
      {L"ROOT\\microsoft\\windows\\storage", L"SELECT * FROM MSFT_PhysicalDisk", L"Size",
       "bstr:1000204886016", CIM_UINT64},
      {L"ROOT\\microsoft\\windows\\storage", L"SELECT * FROM MSFT_PhysicalDisk", L"MediaType",
       "i4:4", CIM_UINT16},
      {L"ROOT\\WMI", L"SELECT * FROM KovoBackupWmi", L"__CLASS", "bstr:KovoBackupWmi", CIM_STRING},
      {L"ROOT\\WMI", L"SELECT * FROM KovoBackupWmi", L"__RELPATH",
       "bstr:KovoBackupWmi.InstanceName=\"ACPI\\\\PNP0C14\\\\0_0\"", CIM_STRING},
  };
  for (const Case& c : cases) {
    auto objects = All(c.nameSpace, c.query);
    ASSERT_FALSE(objects.empty()) << plat::ToUtf8(c.query);
    // Stays 0 when Get fails, which is what the "not found" case expects.
    CIMTYPE type = 0;
    // Only the first instance is compared, so the expected values are those of the first entry in
    // the description.
    EXPECT_EQ(Show(objects[0].Get(), c.property, &type), c.expected) << plat::ToUtf8(c.property);
    EXPECT_EQ(type, c.type) << plat::ToUtf8(c.property);
  }
}

TEST_F(WmiTest, NumbersTurnIntoTextThroughTheVariantConversion) {
  // The probes read every value this way; a 64-bit value given as text or as a number is the same.
  auto objects = All(L"ROOT\\CIMV2", L"SELECT * FROM Win32_PhysicalMemory");
  ASSERT_EQ(objects.size(), 3u);
  std::vector<std::string> texts;
  for (auto& object : objects) {
    // One name gives a BSTR and the other a VT_I4, so the conversion is tried both from text to
    // text and from number to text.
    for (const wchar_t* name : {L"Capacity", L"ConfiguredClockSpeed"}) {
      VARIANT value;
      ASSERT_EQ(object->Get(name, 0, &value, nullptr, nullptr), S_OK);
      VARIANT text;
      // VariantChangeType clears its destination first, so that must be a valid variant
      // beforehand.
      VariantInit(&text);
      ASSERT_EQ(VariantChangeType(&text, &value, 0, VT_BSTR), S_OK);
      texts.push_back(plat::ToUtf8(text.bstrVal));
      // The conversion writes to a second variant, so source and result each own their data and
      // both need clearing.
      VariantClear(&text);
      VariantClear(&value);
    }
  }
  // Two texts per module, capacity before speed. The first and third are equal although one
  // capacity was written as a number and the other as a string.
  EXPECT_EQ(texts, (std::vector<std::string>{"17179869184", "5600", "17179869184", "0",
                                             "8589934592", "4800"}));
}

TEST_F(WmiTest, ArraysArriveAsSafeArrays) {
  auto systems = All(L"ROOT\\CIMV2", L"SELECT * FROM Win32_ComputerSystem");
  ASSERT_EQ(systems.size(), 1u);
  VARIANT value;
  ASSERT_EQ(systems[0]->Get(L"OEMStringArray", 0, &value, nullptr, nullptr), S_OK);
  ASSERT_EQ(value.vt, VT_ARRAY | VT_BSTR);
  LONG upper = 0;
  ASSERT_EQ(SafeArrayGetUBound(value.parray, 1, &upper), S_OK);
  // Bounds are inclusive and start at 0, so five strings give an upper bound of 4, which is also
  // the index of "e".
  EXPECT_EQ(upper, 4);
  LONG index = 4;
  BSTR fifth = nullptr;
  ASSERT_EQ(SafeArrayGetElement(value.parray, &index, &fifth), S_OK);
  EXPECT_STREQ(fifth, L"e");
  // SafeArrayGetElement returns a copy of a string element, which the caller frees; clearing the
  // variant frees only the array's own strings.
  SysFreeString(fifth);
  VariantClear(&value);

  auto enclosures = All(L"ROOT\\CIMV2", L"SELECT * FROM Win32_SystemEnclosure");
  ASSERT_EQ(enclosures.size(), 1u);
  CIMTYPE type = 0;
  ASSERT_EQ(enclosures[0]->Get(L"ChassisTypes", 0, &value, &type, nullptr), S_OK);
  // The elements are widened to VT_I4 as a single uint16 would be, while the CIM type still says
  // uint16 with the array flag.
  ASSERT_EQ(value.vt, VT_ARRAY | VT_I4);
  EXPECT_EQ(type, CIM_UINT16 | CIM_FLAG_ARRAY);
  index = 0;
  LONG chassis = 0;
  ASSERT_EQ(SafeArrayGetElement(value.parray, &index, &chassis), S_OK);
  EXPECT_EQ(chassis, 3);
  VariantClear(&value);
}

TEST_F(WmiTest, SelectedPropertiesLeaveTheOthersWithoutValue) {
  auto objects = All(L"ROOT\\CIMV2", L"SELECT Manufacturer FROM Win32_PhysicalMemory");
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(Show(objects[0].Get(), L"Manufacturer"), "bstr:Kovo");
  // The class still has the property, so leaving it out of the SELECT gives null and not "not
  // found".
  EXPECT_EQ(Show(objects[0].Get(), L"Capacity"), "null");
  // The path is built from the key, here Tag, and without that in the selection there is nothing
  // to build it from.
  EXPECT_EQ(Show(objects[0].Get(), L"__RELPATH"), "null");
  auto keyed = All(L"ROOT\\CIMV2", L"SELECT Tag FROM Win32_PhysicalMemory");
  ASSERT_EQ(keyed.size(), 3u);
  // Selecting just the key is enough to bring the path back.
  EXPECT_EQ(Show(keyed[1].Get(), L"__RELPATH"),
            "bstr:Win32_PhysicalMemory.Tag=\"Physical Memory 1\"");
}

TEST_F(WmiTest, EnumeratorHandsOutObjectsInBatchesAndEnds) {
  ComPtr<IEnumWbemClassObject> enumerator;
  ASSERT_EQ(Run(L"ROOT\\CIMV2", L"SELECT * FROM Win32_PhysicalMemory", &enumerator), S_OK);
  IWbemClassObject* batch[2] = {};
  ULONG returned = 99;
  // The refused call must not move the position: the next batch still starts at module 0, as its
  // second object being module 1 shows.
  EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 2, nullptr, &returned), WBEM_E_INVALID_PARAMETER);
  EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 2, batch, &returned), WBEM_S_NO_ERROR);
  ASSERT_EQ(returned, 2u);
  EXPECT_EQ(Show(batch[1], L"Tag"), "bstr:Physical Memory 1");
  // The array holds plain pointers, so the caller has to release each reference by hand.
  batch[0]->Release();
  batch[1]->Release();
  // Two are asked for and one of the three is left. The call still delivers it, and WBEM_S_FALSE
  // says only that the batch is short, so callers must go by the count.
  EXPECT_EQ(enumerator->Next(0, 2, batch, &returned), WBEM_S_FALSE);
  ASSERT_EQ(returned, 1u);
  // The caller's reference outlives the enumerator.
  enumerator.Reset();
  EXPECT_EQ(Show(batch[0], L"Tag"), "bstr:Physical Memory 2");
  batch[0]->Release();

  ASSERT_EQ(Run(L"ROOT\\CIMV2", L"SELECT * FROM Win32_PhysicalMemory", &enumerator), S_OK);
  // Skipping five of three objects reports the shortfall and leaves the enumerator at its end,
  // where the Next below finds nothing.
  EXPECT_EQ(enumerator->Skip(WBEM_INFINITE, 5), WBEM_S_FALSE);
  EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 1, batch, &returned), WBEM_S_FALSE);
  EXPECT_EQ(returned, 0u);
  // This is the enumerator's own Reset, not the smart pointer's. Run's default flags make it
  // forward-only, and such an enumerator cannot start over.
  EXPECT_EQ(enumerator->Reset(), WBEM_E_INVALID_OPERATION);
}

TEST_F(WmiTest, EmptyResultEndsAtTheFirstNext) {
  ComPtr<IEnumWbemClassObject> enumerator;
  ASSERT_EQ(Run(L"ROOT\\CIMV2", L"SELECT * FROM Win32_NetworkAdapter", &enumerator), S_OK);
  IWbemClassObject* object = nullptr;
  // A nonzero start shows that Next writes the count even when it has nothing to deliver.
  ULONG returned = 7;
  EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 1, &object, &returned), WBEM_S_FALSE);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(object, nullptr);
}

TEST_F(WmiTest, BidirectionalEnumeratorStartsOver) {
  ComPtr<IEnumWbemClassObject> enumerator;
  // The flags leave out WBEM_FLAG_FORWARD_ONLY, which is what allows the Reset further down.
  ASSERT_EQ(Run(L"ROOT\\microsoft\\windows\\storage", L"SELECT * FROM MSFT_PhysicalDisk",
                &enumerator, WBEM_FLAG_RETURN_IMMEDIATELY),
            S_OK);
  IWbemClassObject* objects[3] = {};
  ULONG returned = 0;
  // Asking for three of two disks runs to the end, so the Reset is tried from there and not from
  // the middle.
  EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 3, objects, &returned), WBEM_S_FALSE);
  ASSERT_EQ(returned, 2u);
  objects[0]->Release();
  objects[1]->Release();
  ASSERT_EQ(enumerator->Reset(), S_OK);
  ASSERT_EQ(enumerator->Next(WBEM_INFINITE, 1, objects, &returned), S_OK);
  // The first disk comes again, so the position went back to the beginning.
  EXPECT_EQ(Show(objects[0], L"FriendlyName"), "bstr:SSD-A");
  objects[0]->Release();
}

TEST_F(WmiTest, PropertiesEnumerateInClassOrder) {
  auto objects = All(L"ROOT\\CIMV2", L"SELECT * FROM Kovo_Custom");
  ASSERT_EQ(objects.size(), 1u);
  IWbemClassObject* object = objects[0].Get();
  // Next works only between BeginEnumeration and EndEnumeration; the flag leaves out the system
  // names that start with two underscores.
  ASSERT_EQ(object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY), S_OK);
  std::vector<std::string> names;
  BSTR name = nullptr;
  // The end is reported with another success code, so the comparison has to be with S_OK and not
  // through SUCCEEDED.
  while (object->Next(0, &name, nullptr, nullptr, nullptr) == S_OK) {
    names.push_back(plat::ToUtf8(name));
    // Next allocates the name for the caller, who frees it before the variable is used again.
    SysFreeString(name);
  }
  EXPECT_EQ(object->EndEnumeration(), S_OK);
  // Typed properties first, then the instance's own; the description's members come by name.
  EXPECT_EQ(names, (std::vector<std::string>{"Big", "Count", "Extra"}));

  SAFEARRAY* all = nullptr;
  ASSERT_EQ(object->GetNames(nullptr, WBEM_FLAG_ALWAYS, nullptr, &all), S_OK);
  LONG upper = 0;
  SafeArrayGetUBound(all, 1, &upper);
  // The class has three properties of its own, which alone would give an upper bound of 2. A bound
  // above 3 means at least five names, so system names are included.
  EXPECT_GT(upper, 3);  // the system properties come first
  SafeArrayDestroy(all);
}

TEST_F(WmiTest, ClassObjectsAndMethodsWithoutProvider) {
  ComPtr<IWbemServices> services;
  ASSERT_EQ(Connect(L"ROOT\\WMI", &services), S_OK);
  ComPtr<IWbemClassObject> cls;
  // The request differs in case from the description, and __CLASS below must answer in the
  // description's spelling.
  ASSERT_EQ(services->GetObject(Bstr(L"KOVOBackupWMI"), 0, nullptr, cls.GetAddressOf(), nullptr),
            S_OK);
  EXPECT_EQ(Show(cls.Get(), L"__CLASS"), "bstr:KovoBackupWmi");
  ComPtr<IWbemClassObject> in;
  // This description has no "$firmware" section, so the class exists but has no methods.
  EXPECT_EQ(cls->GetMethod(L"SystemConfig", 0, in.GetAddressOf(), nullptr), WBEM_E_NOT_FOUND);

  ComPtr<IWbemClassObject> instance;
  ASSERT_EQ(cls->SpawnInstance(0, instance.GetAddressOf()), S_OK);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 7;
  // Put accepts a property the description does not list, creating it with the type given; the
  // read below also finds it under a different case.
  EXPECT_EQ(instance->Put(L"Index", 0, &value, CIM_UINT32), S_OK);
  EXPECT_EQ(Show(instance.Get(), L"index"), "i4:7");
  // A spawned instance knows the properties of its class but takes no values from the existing
  // instance.
  EXPECT_EQ(Show(instance.Get(), L"InstanceName"), "null");

  ComPtr<IWbemClassObject> found;
  EXPECT_EQ(services->GetObject(Bstr(L"KovoBackupWmi.InstanceName=\"ACPI\\\\PNP0C14\\\\0_0\""), 0,
                                nullptr, found.GetAddressOf(), nullptr),
            S_OK);
  EXPECT_EQ(Show(found.Get(), L"Active"), "bool:true");
  EXPECT_EQ(services->GetObject(Bstr(L"NoSuchClass"), 0, nullptr, found.GetAddressOf(), nullptr),
            WBEM_E_INVALID_CLASS);

  ComPtr<IWbemClassObject> out;
  // The path names a real instance, so the missing method is what is reported.
  EXPECT_EQ(services->ExecMethod(Bstr(L"KovoBackupWmi.InstanceName=\"ACPI\\\\PNP0C14\\\\0_0\""),
                                 Bstr(L"SystemConfig"), 0, nullptr, instance.Get(),
                                 out.GetAddressOf(), nullptr),
            WBEM_E_INVALID_METHOD);
  // Both path and method are wrong here, and the path's error wins: the instance is looked up
  // before the method.
  EXPECT_EQ(
      services->ExecMethod(Bstr(L"KovoBackupWmi.InstanceName=\"other\""), Bstr(L"SystemConfig"), 0,
                           nullptr, instance.Get(), out.GetAddressOf(), nullptr),
      WBEM_E_INVALID_OBJECT_PATH);
  // Neither failed call may leave an output object behind.
  EXPECT_FALSE(out);
}

// Uses TEST without the fixture, whose SetUp would already have initialized COM and spoiled the
// first check.
TEST(WmiLocatorTest, NeedsComAndAnswersAMachineWithoutWmiSection) {
  // Made with no description at all, yet connecting and querying a known class below must succeed
  // with an empty result, as for a class that has no instances.
  TempMachine machine;
  ComPtr<IWbemLocator> locator;
  EXPECT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             locator.GetVoidAddress()),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                             locator.GetVoidAddress()),
            S_OK);
  ComPtr<IWbemServices> services;
  ASSERT_EQ(locator->ConnectServer(Bstr(L"ROOT\\CIMV2"), nullptr, nullptr, nullptr, 0, nullptr,
                                   nullptr, services.GetAddressOf()),
            S_OK);
  ComPtr<IEnumWbemClassObject> enumerator;
  ASSERT_EQ(services->ExecQuery(Bstr(L"WQL"), Bstr(L"SELECT * FROM Win32_Processor"),
                                WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                enumerator.GetAddressOf()),
            S_OK);
  IWbemClassObject* object = nullptr;
  ULONG returned = 1;
  EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 1, &object, &returned), WBEM_S_FALSE);
  EXPECT_EQ(returned, 0u);
  // COM has to outlive the interfaces obtained through it, so all three are released before
  // CoUninitialize and not left to their destructors.
  enumerator.Reset();
  services.Reset();
  locator.Reset();
  CoUninitialize();
}

}  // namespace
