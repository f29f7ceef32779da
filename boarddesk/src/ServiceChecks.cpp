#include "ServiceChecks.h"
#include "FileLog.h"
namespace boarddesk {
int32_t checkIfVmntRun(const wchar_t*) {
  return 0;
}
uint8_t HasBeenCheckVmntService() {
  return 0;
}
uint8_t IsVmntServiceRun() {
  return 0;
}
void CheckServices() {
  FileLog("Check Services");
}
bool ServiceExists(const wchar_t*) {
  return false;
}
}  // namespace boarddesk
