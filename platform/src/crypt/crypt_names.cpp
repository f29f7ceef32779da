// CertGetNameStringW: the display, e-mail and URL names of a certificate's subject or issuer.
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>

#include "crypt_objects.h"
#include "plat/text.h"
#include "win32/crypt.h"

namespace {

struct GeneralNamesDeleter {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using GeneralNames = std::unique_ptr<GENERAL_NAMES, GeneralNamesDeleter>;

std::wstring TextOf(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the UTF-8 buffer, which is why it is released with OPENSSL_free below. A
  // null value and a failed conversion both give a negative size and so an empty text.
  int size = value != nullptr ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
  if (size < 0)
    return {};
  std::wstring text =
      plat::FromUtf8(std::string_view(reinterpret_cast<char*>(utf8), static_cast<size_t>(size)));
  OPENSSL_free(utf8);
  return text;
}

std::wstring Attribute(const X509_NAME* name, int nid) {
  // Searching from -1 includes entry 0, so the first attribute of this kind wins.
  int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0)
    return {};
  return TextOf(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
}

std::wstring AlternativeName(X509* certificate, bool issuer, int kind) {
  // The decoded extension belongs to the caller and is null when the certificate has none, which
  // the loop condition tests before each step.
  GeneralNames names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(
      certificate, issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
    // Reading d.ia5 is right only for kinds stored as an IA5String, as e-mail, DNS and URI names
    // are. Another kind, such as an IP address, would need a different member of the union.
    if (entry->type == kind)
      return TextOf(entry->d.ia5);
  }
  return {};
}

std::wstring Email(X509* certificate, const X509_NAME* name, bool issuer) {
  std::wstring email = AlternativeName(certificate, issuer, GEN_EMAIL);
  return email.empty() ? Attribute(name, NID_pkcs9_emailAddress) : email;
}

std::wstring DisplayName(X509* certificate, const X509_NAME* name, bool issuer) {
  // The order is the preference: a name with only an organization and a unit yields the
  // organization.
  for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName}) {
    std::wstring text = Attribute(name, nid);
    if (!text.empty())
      return text;
  }
  std::wstring email = Email(certificate, name, issuer);
  // The last resort is the first entry of whatever kind. An empty name has no entry 0, so it
  // returns the empty e-mail text instead.
  if (!email.empty() || X509_NAME_entry_count(name) == 0)
    return email;
  return TextOf(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0)));
}

std::wstring NameOf(X509* certificate, DWORD type, bool issuer) {
  const X509_NAME* name =
      issuer ? X509_get_issuer_name(certificate) : X509_get_subject_name(certificate);
  switch (type) {
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE:  // no friendly name is ever set here
      return DisplayName(certificate, name, issuer);
    case CERT_NAME_EMAIL_TYPE:
      return Email(certificate, name, issuer);
    case CERT_NAME_URL_TYPE:
      // Unlike the e-mail and DNS types, this one has no subject attribute to fall back on.
      return AlternativeName(certificate, issuer, GEN_URI);
    case CERT_NAME_DNS_TYPE: {
      std::wstring dns = AlternativeName(certificate, issuer, GEN_DNS);
      return dns.empty() ? Attribute(name, NID_commonName) : dns;
    }
    default:
      return {};
  }
}

}  // namespace

DWORD CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void*, LPWSTR name,
                         DWORD nameSize) {
  std::wstring text;
  try {
    // An unknown context leaves the text empty, so the caller gets an empty string and the result
    // 1.
    if (plat::CertificateContext* found = plat::CertificateContexts().Find(context))
      text = NameOf(found->certificate.get(), type, (flags & CERT_NAME_ISSUER_FLAG) != 0);
  } catch (...) {
    text.clear();
  }
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (name == nullptr || nameSize == 0)
    return needed;
  // nameSize is at least 1 here, so the subtraction can't wrap. "abcdef" with room for 4 is cut to
  // "abc" plus the terminator, and 4 is returned.
  const size_t copied = std::min<size_t>(text.size(), nameSize - 1);
  text.copy(name, copied);
  name[copied] = L'\0';
  return static_cast<DWORD>(copied + 1);
}
