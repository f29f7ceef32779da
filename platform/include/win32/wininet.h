// WinINet's connection state, from the network adapters of machine.json: the machine is connected
// while one of its present adapters has "connected": true.
#pragma once

#include "win32/types.h"

#define INTERNET_CONNECTION_MODEM 0x01
#define INTERNET_CONNECTION_LAN 0x02
#define INTERNET_CONNECTION_PROXY 0x04
#define INTERNET_RAS_INSTALLED 0x10
#define INTERNET_CONNECTION_OFFLINE 0x20
#define INTERNET_CONNECTION_CONFIGURED 0x40

KOVO_EXPORT_C BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved);
