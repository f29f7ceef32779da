// The maker's signer names: a built-in setting of the implementation, shared by the frame's check
// and BoardDesk's own. Nothing on the machine (no registry value, no file) can add a name, so a
// program that can write the registry cannot make its own signature count as the maker's. The
// names are compared without regard to letter case.
#include <string>
#include <vector>

#include "frame/signer_check.h"
#include "plat/text.h"

std::vector<std::wstring> KOVOSignerNames() {
  return {L"Kovobyn Computer Inc.", L"KOVOBYN COMPUTER INCORPORATION"};
}

bool IsKOVOSignerName(const wchar_t* subject) {
  if (subject == nullptr || subject[0] == L'\0')
    return false;
  for (const std::wstring& name : KOVOSignerNames())
    if (plat::EqualsNoCase(std::wstring_view(subject), name))
      return true;
  return false;
}
