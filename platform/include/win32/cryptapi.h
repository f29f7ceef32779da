// advapi32's CryptoAPI hashes: a verify-only context of the default provider and MD5 hashes over
// it. Other algorithms and key containers are refused (NTE_BAD_ALGID, NTE_BAD_FLAGS).
#pragma once

#include "win32/types.h"

// These handles are integers as wide as a pointer, and each kind has its own closing call:
// CryptReleaseContext for a provider, CryptDestroyHash for a hash, not CloseHandle.
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef unsigned int ALG_ID;

#define PROV_RSA_FULL 1
#define PROV_RSA_AES 24
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CALG_MD5 0x00008003u
#define HP_ALGID 0x0001
#define HP_HASHVAL 0x0002
#define HP_HASHSIZE 0x0004

#define NTE_BAD_HASH static_cast<DWORD>(0x80090002)
#define NTE_BAD_ALGID static_cast<DWORD>(0x80090008)
#define NTE_BAD_FLAGS static_cast<DWORD>(0x80090009)
#define NTE_BAD_TYPE static_cast<DWORD>(0x8009000A)
#define NTE_BAD_UID static_cast<DWORD>(0x80090001)
#define NTE_BAD_HASH_STATE static_cast<DWORD>(0x8009000C)
#define NTE_BAD_KEYSET static_cast<DWORD>(0x80090016)

KOVO_EXPORT_C BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container,
                                        LPCWSTR providerName, DWORD providerType, DWORD flags);
KOVO_EXPORT_C BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
// A hash needs a provider acquired first and is destroyed before that provider is released. MD5 is
// unkeyed, so key is 0.
KOVO_EXPORT_C BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key,
                                   DWORD flags, HCRYPTHASH* hash);
KOVO_EXPORT_C BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// *length goes in as the capacity of data in bytes and comes back as the byte count: 16 for an MD5
// HP_HASHVAL, 4 for HP_HASHSIZE, whose answer is a DWORD.
KOVO_EXPORT_C BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length,
                                     DWORD flags);
KOVO_EXPORT_C BOOL CryptDestroyHash(HCRYPTHASH hash);
