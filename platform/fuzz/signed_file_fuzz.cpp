// A file with an appended signature, from the file's bytes to WinVerifyTrust's answer: the
// trailer, the DER of the SignedData and the OpenSSL verify path, with the machine's trust store.
#include "fuzz_machine.h"
#include "win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::WriteMachineFile("drive_c/Fuzz/signed.dll", data, size);
  WINTRUST_FILE_INFO file{sizeof(WINTRUST_FILE_INFO), L"C:\\Fuzz\\signed.dll", nullptr, nullptr};
  WINTRUST_DATA trust{};
  trust.cbStruct = sizeof trust;
  trust.dwUIChoice = WTD_UI_NONE;
  trust.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  trust.dwUnionChoice = WTD_CHOICE_FILE;
  trust.pFile = &file;
  trust.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WinVerifyTrust(nullptr, &action, &trust);
  trust.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &trust);
  return 0;
}
