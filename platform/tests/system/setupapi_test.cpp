#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_machine.h"
#include "win32.h"

namespace {

using nlohmann::json;

json Devices() {
  return json::parse(R"({
    "usb": [
      {"vid": "046D", "pid": "C548", "manufacturer": "Logitech", "description": "Receiver",
       "instanceId": "USB\\VID_046D&PID_C548\\5&1"},
      {"vid": "0781", "pid": "5581", "instanceId": "USB\\VID_0781&PID_5581\\2", "present": false}
    ],
    "network": [
      {"name": "Board LAN", "pnpDeviceId": "PCI\\VEN_10EC&DEV_8125\\01",
       "location": "PCI bus 6, device 0, function 0"},
      {"name": "Card LAN", "pnpDeviceId": "PCI\\VEN_8086&DEV_1563\\02", "capabilities": 128}
    ]
  })");
}

std::vector<std::wstring> InstanceIds(HDEVINFO set) {
  std::vector<std::wstring> ids;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    wchar_t id[MAX_PATH] = {};
    EXPECT_EQ(CM_Get_Device_IDW(device.DevInst, id, MAX_PATH, 0),
              static_cast<CONFIGRET>(CR_SUCCESS));
    ids.push_back(id);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  return ids;
}

TEST(SetupApiTest, SetsByEnumeratorAndByClass) {
  plat::testing::TempMachine machine(Devices());
  HDEVINFO usb = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  ASSERT_NE(usb, INVALID_HANDLE_VALUE);
  EXPECT_EQ(InstanceIds(usb), std::vector<std::wstring>{L"USB\\VID_046D&PID_C548\\5&1"});
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(usb));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(usb));

  HDEVINFO net = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
  EXPECT_EQ(InstanceIds(net).size(), 2u);
  SetupDiDestroyDeviceInfoList(net);
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

TEST(SetupApiTest, PropertiesAndTheirErrors) {
  plat::testing::TempMachine machine(Devices());
  HDEVINFO net = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
  SP_DEVINFO_DATA board{}, card{};
  board.cbSize = card.cbSize = sizeof(SP_DEVINFO_DATA);
  ASSERT_TRUE(SetupDiEnumDeviceInfo(net, 0, &board));
  ASSERT_TRUE(SetupDiEnumDeviceInfo(net, 1, &card));

  wchar_t text[64] = {};
  DWORD type = 0, required = 0;
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(net, &board, SPDRP_DEVICEDESC, &type,
                                                reinterpret_cast<PBYTE>(text), sizeof(text),
                                                &required));
  EXPECT_EQ(std::wstring(text), L"Board LAN");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  wchar_t small[3] = {L'x', L'x', L'x'};
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(net, &board, SPDRP_LOCATION_INFORMATION, &type,
                                                 reinterpret_cast<PBYTE>(small), sizeof(small),
                                                 &required));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(required, sizeof(L"PCI bus 6, device 0, function 0"));
  EXPECT_EQ(small[0], L'x');
  // A property that the description leaves out cannot be read.
  EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(net, &card, SPDRP_LOCATION_INFORMATION, &type,
                                                 reinterpret_cast<PBYTE>(text), sizeof(text),
                                                 nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  DWORD capabilities = 7;
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(net, &board, SPDRP_CAPABILITIES, &type,
                                                reinterpret_cast<PBYTE>(&capabilities),
                                                sizeof(capabilities), nullptr));
  EXPECT_EQ(capabilities, 0u);
  ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(net, &card, SPDRP_CAPABILITIES, &type,
                                                reinterpret_cast<PBYTE>(&capabilities),
                                                sizeof(capabilities), nullptr));
  EXPECT_EQ(capabilities, static_cast<DWORD>(CM_DEVCAP_SURPRISEREMOVALOK));
  SetupDiDestroyDeviceInfoList(net);

  HDEVINFO usb = SetupDiGetClassDevsW(nullptr, L"usb", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA receiver{};
  receiver.cbSize = sizeof(receiver);
  ASSERT_TRUE(SetupDiEnumDeviceInfo(usb, 0, &receiver));
  DEVPROPTYPE propertyType = 0;
  ASSERT_TRUE(SetupDiGetDevicePropertyW(usb, &receiver, &DEVPKEY_Device_Manufacturer, &propertyType,
                                        reinterpret_cast<PBYTE>(text), sizeof(text), nullptr, 0));
  EXPECT_EQ(std::wstring(text), L"Logitech");
  EXPECT_EQ(propertyType, static_cast<DEVPROPTYPE>(DEVPROP_TYPE_STRING));
  // The probes find the call by name in the system's module, as on Windows.
  EXPECT_NE(GetProcAddress(GetModuleHandleW(L"Setupapi.dll"), "SetupDiGetDevicePropertyW"),
            nullptr);
  SetupDiDestroyDeviceInfoList(usb);

  wchar_t id[4];
  EXPECT_EQ(CM_Get_Device_IDW(receiver.DevInst, id, 4, 0), static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  EXPECT_EQ(CM_Get_Device_IDW(0xFFFFFF, id, 4, 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
}

}  // namespace
