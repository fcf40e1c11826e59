// A self-signed certificate for 127.0.0.1 and localhost, made at test time, that the test's
// clients take as their only trusted root.
#pragma once

#include <string>

namespace qv::signal_server::testing {

struct TestCert {
  std::string cert_file;  // PEM; also the clients' trust anchor
  std::string key_file;   // PEM
};

// Writes cert.pem and key.pem into dir; throws on failure.
TestCert MakeTestCert(const std::string& dir);

}  // namespace qv::signal_server::testing
