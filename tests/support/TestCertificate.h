#pragma once
// A TLS certificate for 127.0.0.1 (and localhost) made when the test runs,
// with Debian's openssl, so no key is ever kept in the repository. It is
// self-signed, so the certificate file is also the CA file a client is told
// to trust (HttpUtils::SetCaFile, --ca-file, BRIMPLE_CA_FILE).
//
//   testsupport::TestCertificate certificate;
//   httplib::SSLServer server(certificate.CertFile().c_str(), certificate.KeyFile().c_str());
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

class TestCertificate {
 public:
  TestCertificate() {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -addext basicConstraints=critical,CA:TRUE"
        " -keyout '" + KeyFile() + "' -out '" + CertFile() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(CertFile())) {
      throw std::runtime_error("openssl could not make a test certificate (is the openssl package installed?)");
    }
  }

  std::string CertFile() const { return (dir_ / "cert.pem").string(); }
  std::string KeyFile() const { return (dir_ / "key.pem").string(); }
  const std::filesystem::path& Folder() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace testsupport
