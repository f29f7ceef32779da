#include "CpuzMutex.h"

namespace boarddesk {

HANDLE CreateCpuzMutex() {
  return CreateMutexW(nullptr, FALSE, L"Global\\cpuzlock");
}

}  // namespace boarddesk
