/*
 * Generates a certificate set in memory and saves it as three PEM files, so that code which takes
 * file paths can load it.
 */
#include "qvsignal/test_cert.h"

#include <fstream>

#include "signaling/test_certificates.h"

namespace qv::signal_server::testing {

TestCert MakeTestCert(const std::string& dir) {
  auto made = qv::testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"});
  TestCert files{dir + "/cert.pem", dir + "/key.pem", dir + "/ca.pem"};
  // The temporary streams close at the end of their statements, so the files are complete on
  // return; dir must already exist.
  std::ofstream(files.cert_file) << made.server_cert_pem;
  std::ofstream(files.key_file) << made.server_key_pem;
  std::ofstream(files.ca_file) << made.ca_pem;
  return files;
}

}  // namespace qv::signal_server::testing
