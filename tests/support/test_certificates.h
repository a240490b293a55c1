#pragma once
// A certificate authority and a certificate for 127.0.0.1 signed by it, made by openssl in a
// temporary folder: an HTTPS server of the test's own that the client trusts through `ca()`.

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace orvak::test {

class TestCertificates {
public:
  TestCertificates();
  // False when openssl failed to make one of the files (its error went to stderr).
  bool ok() const { return ok_; }
  std::string ca() const { return path("ca.pem"); }
  std::string cert() const { return path("server.pem"); }
  std::string server_key() const { return path("server.key"); }

private:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void run(const std::vector<std::string>& args);
  TempDir dir_;
  bool ok_ = true;
};

}  // namespace orvak::test
