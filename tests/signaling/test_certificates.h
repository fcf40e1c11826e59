// A certificate authority and a server certificate made at test time, so that TLS is tested
// with verification on and nothing secret is kept in the tree.
#pragma once

#include <string>
#include <vector>

namespace qv::testing {

struct TestCertificates {
  std::string ca_pem;  // trusted by the client (SSL_CERT_FILE)
  std::string ca_key_pem;
  std::string server_cert_pem;  // signed by the CA
  std::string server_key_pem;
};

// A new authority (of a name of its own) and a server certificate for the given DNS names
// ("localhost") and IP addresses ("127.0.0.1").
TestCertificates MakeTestCertificates(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses);

// Another server certificate from the same authority.
TestCertificates IssueServerCertificate(const TestCertificates& authority,
                                        const std::vector<std::string>& dns_names,
                                        const std::vector<std::string>& ip_addresses);

}  // namespace qv::testing
