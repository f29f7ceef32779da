// The input pane as its callers reach it: created through COM from its registration, answering
// where the touch keyboard is as the machine's state says.
#include <gtest/gtest.h>

#include "plat/user_input.h"
#include "temp_machine.h"
#include "win32.h"

// Asks one pane object before and after the machine's state changes, so the second answer shows
// that Location follows the state rather than a value taken at creation.
TEST(InputPane, LocationFollowsTheMachinesTouchKeyboard) {
  plat::testing::TempMachine machine(nlohmann::json{
      {"display",
       {{"width", 1920}, {"height", 1080}, {"inputPane", {{"location", {0, 0, 0, 0}}}}}}});
  const std::wstring server = L"\"" + plat::ToWindowsPath(KOVO_INPUT_PANE_MODULE) + L"\"";
  const std::wstring key = L"CLSID\\{D5120AA3-46BA-44C5-822D-CA8092C1FC72}\\InprocServer32";
  // The size is in bytes and includes the terminating NUL. The key has to exist before
  // CoCreateInstance, which finds the module through it.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, server.c_str(),
                            static_cast<DWORD>((server.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
  IFrameworkInputPane* pane = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FrameworkInputPane, nullptr, CLSCTX_ALL, IID_IFrameworkInputPane,
                             reinterpret_cast<void**>(&pane)),
            S_OK);
  // Starts at ones so that a call that writes nothing fails the zero check below.
  RECT where{1, 1, 1, 1};
  EXPECT_EQ(pane->Location(&where), S_OK);
  EXPECT_EQ(where.left | where.top | where.right | where.bottom, 0);
  ASSERT_TRUE(plat::SetInputPaneLocation(RECT{0, 700, 1920, 1080}));
  EXPECT_EQ(pane->Location(&where), S_OK);
  EXPECT_EQ(where.top, 700);
  EXPECT_EQ(where.right, 1920);
  EXPECT_EQ(pane->Location(nullptr), E_POINTER);
  // The pane is released before COM shuts down; 0 shows that the test held the last reference.
  EXPECT_EQ(pane->Release(), 0u);
  CoUninitialize();
}
