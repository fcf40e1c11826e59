/*
 * Makes X.509 certificates in memory with OpenSSL. MakeTestCertificates builds a self-signed P-256
 * authority and hands it to IssueServerCertificate, which parses the authority back from PEM text
 * and signs a server certificate with it. Because the authority travels as plain strings, it can
 * issue further certificates later. The signature covers the other fields, so it has to come after
 * the names and extensions. The only state kept between calls is two atomic counters, one for
 * authority names and one for server serials.
 */
#include "signaling/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace qv::testing {
namespace {

// Takes the OpenSSL free function as a template argument, so the pointers below need no stored
// deleter. unique_ptr does not call it for null.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

KeyPtr MakeKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "EVP_EC_gen");
  return key;
}

// value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". For the authority's own
// certificate, cert and issuer are the same object.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr, "X509V3_EXT_conf_nid");
  // Appends a copy (-1 means at the end), so the original still has to be freed here.
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Returns the certificate unsigned, so that callers can add extensions before Sign. A null issuer
// makes it name itself as issuer.
CertPtr MakeCert(const std::string& common_name, EVP_PKEY* key, X509* issuer, long serial) {
  CertPtr cert(X509_new());
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Validity starts an hour back, so a clock slightly behind still accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  // This points into the certificate, so it is edited in place and must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // Has to follow the CN entry: for a self-signed certificate it copies the name just built.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

void Sign(X509* cert, EVP_PKEY* key) { Check(X509_sign(cert, key, EVP_sha256()) > 0, "sign"); }

template <class Write>
std::string Pem(Write write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(write(bio.get()) == 1, "PEM write");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // data points into the BIO's own buffer, so the text is copied before bio is freed.
  return std::string(data, static_cast<size_t>(size));
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  return Pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace

TestCertificates MakeTestCertificates(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses) {
  // A name of its own: a client that trusts another test authority must not take this one
  // for it.
  static std::atomic<int> authorities{0};
  // Process 4711 names its first authority "qv test CA 4711-0" and its second "qv test CA 4711-1".
  std::string name =
      "qv test CA " + std::to_string(::getpid()) + "-" + std::to_string(authorities.fetch_add(1));
  KeyPtr ca_key = MakeKey();
  CertPtr ca = MakeCert(name, ca_key.get(), nullptr, 1);
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  Sign(ca.get(), ca_key.get());
  TestCertificates authority{
      .ca_pem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); }),
      .ca_key_pem = PrivateKeyPem(ca_key.get()),
      .server_cert_pem = {},
      .server_key_pem = {},
  };
  return IssueServerCertificate(authority, dns_names, ip_addresses);
}

TestCertificates IssueServerCertificate(const TestCertificates& authority,
                                        const std::vector<std::string>& dns_names,
                                        const std::vector<std::string>& ip_addresses) {
  BioPtr ca_bio(
      BIO_new_mem_buf(authority.ca_pem.data(), static_cast<int>(authority.ca_pem.size())));
  CertPtr ca(PEM_read_bio_X509(ca_bio.get(), nullptr, nullptr, nullptr));
  BioPtr key_bio(
      BIO_new_mem_buf(authority.ca_key_pem.data(), static_cast<int>(authority.ca_key_pem.size())));
  KeyPtr ca_key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  Check(ca && ca_key, "reading the authority");

  KeyPtr key = MakeKey();
  // Starts at 2 because the authority's own certificate has serial 1.
  static std::atomic<long> serials{2};
  CertPtr cert = MakeCert("qv test server", key.get(), ca.get(), serials.fetch_add(1));
  std::string names;
  for (const auto& dns : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  AddExtension(cert.get(), ca.get(), NID_subject_alt_name, names);
  AddExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  Sign(cert.get(), ca_key.get());

  TestCertificates issued = authority;
  issued.server_cert_pem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  issued.server_key_pem = PrivateKeyPem(key.get());
  return issued;
}

}  // namespace qv::testing
