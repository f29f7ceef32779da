/*
 * Builds an OpenSSL store from the files in the machine root's trust folder. LoadMachineTrustStore
 * passes a folder and a reader to ForEachFile, and the reader adds what it can parse to the store.
 * Failures along the way are not reported, and the OpenSSL error queue is cleared at the end so
 * that their entries do not show up in later calls.
 */
#include "wintrust_machine_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <filesystem>
#include <string>

#include "plat/machine.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

kovo::ossl::Bio OpenFile(const fs::path& path) {
  return kovo::ossl::Bio(BIO_new_file(path.c_str(), "rb"));
}

void AddCertificates(X509_STORE* store, const fs::path& path) {
  kovo::ossl::Bio bio = OpenFile(path);
  if (!bio)
    return;
  // One file may hold several certificates. The store takes its own reference, so the local owner
  // can let go after each round. The loop ends at the first read that gives nothing, so blocks
  // after a broken one are not reached.
  while (
      kovo::ossl::Certificate certificate{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)})
    X509_STORE_add_cert(store, certificate.get());
}

void AddRevocationLists(X509_STORE* store, const fs::path& path) {
  kovo::ossl::Bio bio = OpenFile(path);
  if (!bio)
    return;
  bool any = false;
  while (kovo::ossl::Crl crl{PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)}) {
    X509_STORE_add_crl(store, crl.get());
    any = true;
  }
  if (any)
    return;
  // The PEM scan has consumed the stream, so the file is opened again to try it as DER from its
  // first byte.
  bio = OpenFile(path);
  if (kovo::ossl::Crl crl{bio ? d2i_X509_CRL_bio(bio.get(), nullptr) : nullptr})
    X509_STORE_add_crl(store, crl.get());
}

template <typename Add>
void ForEachFile(const fs::path& folder, Add add, X509_STORE* store) {
  std::error_code error;
  // The error_code overloads do not throw for a missing folder; the error just ends the loop.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error))
      add(store, it->path());
  }
}

}  // namespace

kovo::ossl::Store LoadMachineTrustStore(bool withRevocationLists) {
  kovo::ossl::Store store(X509_STORE_new());
  if (!store)
    return store;
  std::string root;
  if (FindMachineRoot(&root)) {
    const fs::path trust = fs::path(root) / "trust";
    ForEachFile(
        trust / "roots",
        [](X509_STORE* s, const fs::path& p) {
          if (p.extension() == ".pem")
            AddCertificates(s, p);
        },
        store.get());
    if (withRevocationLists)
      ForEachFile(trust / "crl", AddRevocationLists, store.get());
  }
  ERR_clear_error();
  return store;
}

}  // namespace plat
