// Points the upload client of the machine in KOVO_MACHINE at the test upload server: the host
// name and port that the upload benchmarks' server answers as, in the registry values a debug
// upload reads in place of the configured server.
#pragma once

#include <string>

#include "win32.h"

inline void PointUploadsAtTestServer() {
  const std::wstring host = L"upload.kovo.test";
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\RURuvOziz", L"BGSERVER_URL", REG_SZ,
                  host.c_str(), static_cast<DWORD>((host.size() + 1) * sizeof(wchar_t)));
  const DWORD port = 8443;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\RURuvOziz", L"BGSERVER_PORT", REG_DWORD,
                  &port, 4);
}
