#include "CpuzMutex.h"

namespace boarddesk {
namespace {

// Every account that runs the SDK may wait on the mutex and release it, in every session: the
// system, administrators, interactive and authenticated users. Nobody may change its access list
// or owner, and no other right is given, so no process can take it over.
constexpr const wchar_t* kCpuzMutexAccess =
    L"D:(A;;0x100001;;;SY)(A;;0x100001;;;BA)(A;;0x100001;;;IU)(A;;0x100001;;;AU)";

}  // namespace

HANDLE CreateCpuzMutex() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kCpuzMutexAccess, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  HANDLE mutex = CreateMutexW(&attributes, FALSE, L"Global\\cpuzlock");
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return mutex;
}

}  // namespace boarddesk
