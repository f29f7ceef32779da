// CryptoAPI's MD5 on OpenSSL's EVP digests. Contexts and hashes are entries of one table; a
// finished hash (after HP_HASHVAL) keeps its value and takes no more data, as CryptoAPI's does.
#include <openssl/evp.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "win32/cryptapi.h"

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct Hash {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context{EVP_MD_CTX_new()};
  bool finished = false;
  unsigned char value[EVP_MAX_MD_SIZE] = {};
  unsigned int valueLength = 0;
};

struct Tables {
  std::mutex mutex;
  std::map<ULONG_PTR, int> providers;  // reference counts
  std::map<ULONG_PTR, std::shared_ptr<Hash>> hashes;
  ULONG_PTR next = 0x5A10;
};

Tables& TheTables() {
  static Tables* tables = new Tables;
  return *tables;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::shared_ptr<Hash> FindHash(HCRYPTHASH handle) {
  Tables& tables = TheTables();
  std::lock_guard lock(tables.mutex);
  const auto it = tables.hashes.find(handle);
  return it == tables.hashes.end() ? nullptr : it->second;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR, DWORD providerType,
                          DWORD flags) {
  if (provider == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (providerType != PROV_RSA_FULL && providerType != PROV_RSA_AES)
    return Fail(NTE_BAD_TYPE);
  // Only hashing is offered: a context without keys.
  if ((flags & CRYPT_VERIFYCONTEXT) == 0 || (container != nullptr && *container != 0))
    return Fail(NTE_BAD_KEYSET);
  Tables& tables = TheTables();
  std::lock_guard lock(tables.mutex);
  const ULONG_PTR handle = tables.next++;
  tables.providers[handle] = 1;
  *provider = handle;
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  if (flags != 0)
    return Fail(NTE_BAD_FLAGS);
  Tables& tables = TheTables();
  std::lock_guard lock(tables.mutex);
  const auto it = tables.providers.find(provider);
  if (it == tables.providers.end())
    return Fail(NTE_BAD_UID);
  if (--it->second == 0)
    tables.providers.erase(it);
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                     HCRYPTHASH* hash) {
  if (hash == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (flags != 0)
    return Fail(NTE_BAD_FLAGS);
  if (algorithm != CALG_MD5 || key != 0)
    return Fail(NTE_BAD_ALGID);
  auto object = std::make_shared<Hash>();
  if (!object->context || EVP_DigestInit_ex(object->context.get(), EVP_md5(), nullptr) != 1)
    return Fail(NTE_BAD_ALGID);
  Tables& tables = TheTables();
  std::lock_guard lock(tables.mutex);
  if (tables.providers.count(provider) == 0)
    return Fail(NTE_BAD_UID);
  const ULONG_PTR handle = tables.next++;
  tables.hashes[handle] = std::move(object);
  *hash = handle;
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH handle, const BYTE* data, DWORD length, DWORD flags) {
  if (flags != 0)
    return Fail(NTE_BAD_FLAGS);
  std::shared_ptr<Hash> hash = FindHash(handle);
  if (!hash)
    return Fail(NTE_BAD_HASH);
  if (hash->finished)
    return Fail(NTE_BAD_HASH_STATE);
  if (length != 0 && data == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  if (length != 0 && EVP_DigestUpdate(hash->context.get(), data, length) != 1)
    return Fail(NTE_BAD_HASH);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH handle, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  if (flags != 0)
    return Fail(NTE_BAD_FLAGS);
  if (length == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Hash> hash = FindHash(handle);
  if (!hash)
    return Fail(NTE_BAD_HASH);
  auto put = [&](const void* value, DWORD size) -> BOOL {
    if (data == nullptr) {
      *length = size;
      return TRUE;
    }
    if (*length < size) {
      *length = size;
      return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(data, value, size);
    *length = size;
    return TRUE;
  };
  switch (param) {
    case HP_ALGID: {
      const ALG_ID algorithm = CALG_MD5;
      return put(&algorithm, sizeof(algorithm));
    }
    case HP_HASHSIZE: {
      const DWORD size = 16;
      return put(&size, sizeof(size));
    }
    case HP_HASHVAL:
      if (data != nullptr && *length < 16) {
        *length = 16;
        return Fail(ERROR_MORE_DATA);
      }
      if (data != nullptr && !hash->finished) {
        if (EVP_DigestFinal_ex(hash->context.get(), hash->value, &hash->valueLength) != 1)
          return Fail(NTE_BAD_HASH);
        hash->finished = true;
      }
      return put(hash->value, 16);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH handle) {
  Tables& tables = TheTables();
  std::lock_guard lock(tables.mutex);
  if (tables.hashes.erase(handle) == 0)
    return Fail(NTE_BAD_HASH);
  return TRUE;
}
