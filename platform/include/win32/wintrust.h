// WinVerifyTrust: the trust verification of a signed file. A file is signed when its bytes are
// followed by a DER PKCS #7 SignedData whose detached content is those bytes, and by the trailer
// of appended signatures: a 12-byte record ending in the signature's big-endian length, then
// "~Module signature appended~\n". The signature must verify, and the signer's certificate must
// chain to one of the machine's trusted roots (the PEM files in <root>/trust/roots/), valid now,
// usable for code signing, and not revoked by any of the machine's CRLs (<root>/trust/crl/,
// PEM or DER). Revocation data is never fetched: a certificate whose issuer has no CRL on the
// machine counts as not revoked, as with revocation data that only a network could give.
#pragma once

#include "plat/module_file.h"
#include "win32/crypt.h"
#include "win32/types.h"

#define WTD_UI_ALL 1
#define WTD_UI_NONE 2
#define WTD_UI_NOBAD 3
#define WTD_UI_NOGOOD 4

#define WTD_REVOKE_NONE 0x00000000
#define WTD_REVOKE_WHOLECHAIN 0x00000001

#define WTD_CHOICE_FILE 1

#define WTD_STATEACTION_IGNORE 0x00000000
#define WTD_STATEACTION_VERIFY 0x00000001
#define WTD_STATEACTION_CLOSE 0x00000002

#define WTD_REVOCATION_CHECK_NONE 0x00000010
#define WTD_CACHE_ONLY_URL_RETRIEVAL 0x00001000

typedef struct WINTRUST_FILE_INFO_ {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  // When given, the bytes are read through this open file (from its start) and the path only
  // names it: the answer then holds for the very file that the handle keeps open.
  HANDLE hFile;
  GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;

typedef struct _WINTRUST_DATA {
  DWORD cbStruct;
  LPVOID pPolicyCallbackData;
  LPVOID pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  union {
    WINTRUST_FILE_INFO* pFile;
  };
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
} WINTRUST_DATA, *PWINTRUST_DATA;

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}
#define WINTRUST_ACTION_GENERIC_VERIFY_V2            \
  {                                                  \
    0x00aac56b, 0xcd44, 0x11d0, {                    \
      0x8c, 0xc2, 0x00, 0xc0, 0x4f, 0xc2, 0x95, 0xee \
    }                                                \
  }

#define TRUST_E_PROVIDER_UNKNOWN _HRESULT_TYPEDEF_(0x800B0001L)
#define TRUST_E_ACTION_UNKNOWN _HRESULT_TYPEDEF_(0x800B0002L)
#define TRUST_E_SUBJECT_FORM_UNKNOWN _HRESULT_TYPEDEF_(0x800B0003L)
#define TRUST_E_NOSIGNATURE _HRESULT_TYPEDEF_(0x800B0100L)
#define CERT_E_EXPIRED _HRESULT_TYPEDEF_(0x800B0101L)
#define CERT_E_UNTRUSTEDROOT _HRESULT_TYPEDEF_(0x800B0109L)
#define CERT_E_CHAINING _HRESULT_TYPEDEF_(0x800B010AL)
#define TRUST_E_FAIL _HRESULT_TYPEDEF_(0x800B010BL)
#define CERT_E_REVOKED _HRESULT_TYPEDEF_(0x800B010CL)
#define CERT_E_REVOCATION_FAILURE _HRESULT_TYPEDEF_(0x800B010EL)
#define CERT_E_WRONG_USAGE _HRESULT_TYPEDEF_(0x800B0110L)
#define TRUST_E_BAD_DIGEST _HRESULT_TYPEDEF_(0x80096010L)

// 0 when the file is trusted, else the reason (TRUST_E_NOSIGNATURE for a file without a
// signature, TRUST_E_BAD_DIGEST for bytes that no longer match it, CERT_E_* for the chain).
// WTD_STATEACTION_VERIFY leaves a state in hWVTStateData that WTD_STATEACTION_CLOSE releases.
KOVO_EXPORT_C LONG WinVerifyTrust(HWND window, GUID* action, LPVOID data);
