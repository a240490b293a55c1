/*
 * Runs openssl three times: for a self-signed authority, for a server key with its signing
 * request, and for the server certificate. The last step reads files made by the first two, so the
 * order matters.
 */
#include "tests/support/test_certificates.h"

#include <chrono>
#include <iostream>

#include "tests/support/process.h"

namespace orvak::test {

TestCertificates::TestCertificates() {
  // The signing step takes its extensions from this file; the address must be in subjectAltName
  // for clients that ignore the common name.
  write_file(dir_ / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("ca.key"),
       "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=Orvak Test CA"});
  run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", path("server.key"),
       "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"});
  run({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-set_serial", "1",
       "-days", "2", "-extfile", path("server.ext"), "-out", path("server.pem")});
}

void TestCertificates::run(const std::vector<std::string>& args) {
  ChildProcess p("/usr/bin/openssl", args, {}, dir_.path());
  if (p.wait(std::chrono::seconds(30)) == 0) return;
  // Never set back to true, so a later success cannot hide an earlier failure.
  ok_ = false;
  std::cerr << "openssl failed: " << p.err() << "\n";
}

}  // namespace orvak::test
