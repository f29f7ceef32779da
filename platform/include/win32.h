// The one include of the Windows API subset that the system calls. On Windows the same system
// code builds against the real API; here the platform layer answers each call on POSIX, against
// the simulated machine (plat/machine.h).
#pragma once

#include "kovo/export.h"
#include "plat/clock.h"
#include "plat/format.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "win32/com.h"
#include "win32/debug.h"
#include "win32/dialogs.h"
#include "win32/files.h"
#include "win32/format.h"
#include "win32/guid.h"
#include "win32/handles.h"
#include "win32/modules.h"
#include "win32/paths.h"
#include "win32/process.h"
#include "win32/profile.h"
#include "win32/registry.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "win32/sysinfo.h"
#include "win32/time.h"
#include "win32/types.h"
#include "win32/wintrust.h"
#include "win32/wmi.h"
