// The COM and WMI set-up of the disk media probe, with its own log texts: COM for the
// multithreaded apartment, then a connection to the storage management namespace.
#pragma once

#include "win32.h"

namespace diskmedia {

class WbemSession {
 public:
  // "IntializeCOM": false when COM cannot be set up on this thread.
  bool InitializeCom();
  // "SetupWBEM": the locator, the connection and the proxy blanket; false at the first failure,
  // which has already released what was acquired and uninitialised COM.
  bool SetupWbem();
  IWbemServices* services() const { return services_.Get(); }
  // Releases the objects and uninitialises COM (also done on destruction).
  void Close();

 private:
  ComApartment apartment_;
  ComPtr<IWbemLocator> locator_;
  ComPtr<IWbemServices> services_;
};

}  // namespace diskmedia
