// The objects behind the Crypt32 handles: a signed message, a certificate store and a
// certificate context. Each kind is kept in a table of live objects, so a handle that was closed
// or never given out is refused instead of being followed.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kovo/openssl_handles.h"
#include "win32/crypt.h"

namespace plat {

struct CryptMessage {
  kovo::ossl::Pkcs7 message;
};

struct CertificateStore {
  std::vector<kovo::ossl::Certificate> certificates;
};

struct CertificateContext {
  CERT_CONTEXT context{};
  CERT_INFO info{};
  std::vector<uint8_t> encoded, serial, issuer, subject;
  kovo::ossl::Certificate certificate;
  size_t storeIndex = 0;  // where a search that continues after this context goes on
};

template <typename T>
class LiveObjects {
 public:
  const void* Add(std::unique_ptr<T> object, const void* key) {
    std::lock_guard lock(mutex_);
    objects_[key] = std::move(object);
    return key;
  }
  T* Find(const void* key) {
    std::lock_guard lock(mutex_);
    auto found = objects_.find(key);
    return found == objects_.end() ? nullptr : found->second.get();
  }
  bool Remove(const void* key) {
    std::unique_ptr<T> removed;
    std::lock_guard lock(mutex_);
    auto found = objects_.find(key);
    if (found == objects_.end())
      return false;
    removed = std::move(found->second);
    objects_.erase(found);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<const void*, std::unique_ptr<T>> objects_;
};

// Never destroyed: handles may be closed while the process exits.
LiveObjects<CryptMessage>& Messages();
LiveObjects<CertificateStore>& Stores();
LiveObjects<CertificateContext>& CertificateContexts();

// The certificate's name fields in the Crypt32 forms (serial least significant byte first).
std::unique_ptr<CertificateContext> MakeCertificateContext(X509* certificate, HCERTSTORE store);

// The integer's magnitude, least significant byte first.
std::vector<uint8_t> SerialBytes(const ASN1_INTEGER* serial);
std::vector<uint8_t> NameBytes(const X509_NAME* name);

}  // namespace plat
