// The certificate store of a signed message: finding a certificate by issuer and serial number.
#include <cstring>

#include "crypt_objects.h"
#include "win32/crypt.h"

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool SameBytes(const CRYPT_DATA_BLOB& blob, const std::vector<uint8_t>& bytes) {
  // Comparing the sizes first keeps memcmp within both buffers. Two empty values match whatever
  // the pointer is, while a null pointer with a nonzero size matches nothing.
  if (blob.cbData != bytes.size())
    return false;
  return blob.cbData == 0 ||
         (blob.pbData != nullptr && std::memcmp(blob.pbData, bytes.data(), bytes.size()) == 0);
}

}  // namespace

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD, DWORD, DWORD findType,
                                          const void* para, PCCERT_CONTEXT previous) {
  size_t start = 0;
  if (previous != nullptr) {
    // A search resumes behind the previous hit: a context with storeIndex 2 makes it start at 3.
    // The index has to be read before the context is freed below. A context that the table does
    // not know restarts the search at 0.
    if (plat::CertificateContext* last = plat::CertificateContexts().Find(previous))
      start = last->storeIndex + 1;
    // The previous context is used up even when the call then fails on its arguments, so a caller
    // must not free it again.
    CertFreeCertificateContext(previous);
  }
  plat::CertificateStore* certificates = plat::Stores().Find(store);
  if (certificates == nullptr || findType != CERT_FIND_SUBJECT_CERT || para == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  const auto* wanted = static_cast<const CERT_INFO*>(para);
  try {
    for (size_t i = start; i < certificates->certificates.size(); ++i) {
      X509* certificate = certificates->certificates[i].get();
      if (!SameBytes(wanted->Issuer, plat::NameBytes(X509_get_issuer_name(certificate))) ||
          !SameBytes(wanted->SerialNumber, plat::SerialBytes(X509_get0_serialNumber(certificate))))
        continue;
      std::unique_ptr<plat::CertificateContext> context =
          plat::MakeCertificateContext(certificate, store);
      if (!context)
        break;
      // This is what the next call reads to continue after this certificate.
      context->storeIndex = i;
      // The key is the address of the context inside the object. It is taken before the move
      // because the order in which arguments are evaluated is not fixed; moving the unique_ptr
      // does not move the object, so the address stays right.
      const void* key = &context->context;
      return static_cast<PCCERT_CONTEXT>(plat::CertificateContexts().Add(std::move(context), key));
    }
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return nullptr;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (context == nullptr)
    return TRUE;
  return plat::CertificateContexts().Remove(context) ? TRUE
                                                     : Fail(static_cast<DWORD>(E_INVALIDARG));
}

BOOL CertCloseStore(HCERTSTORE store, DWORD) {
  if (store == nullptr)
    return TRUE;
  return plat::Stores().Remove(store) ? TRUE : Fail(static_cast<DWORD>(E_INVALIDARG));
}
