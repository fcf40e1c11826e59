// Certificate files for the server's tests, made at test time: a server certificate for
// 127.0.0.1 and localhost, and the authority that the test's clients take as their only root.
#pragma once

#include <string>

namespace qv::signal_server::testing {

struct TestCert {
  std::string cert_file;  // PEM
  std::string key_file;   // PEM
  std::string ca_file;    // PEM, the clients' trust anchor
};

// Writes cert.pem, key.pem and ca.pem into dir.
TestCert MakeTestCert(const std::string& dir);

}  // namespace qv::signal_server::testing
