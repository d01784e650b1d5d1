#pragma once

#include <filesystem>
#include <string>

namespace korva::test {

// A self-signed certificate for 127.0.0.1 (and "localhost"), made fresh in
// each run so no key is ever stored in the tree.
struct TestCert {
  std::string cert_pem;
  std::string key_pem;
};

TestCert make_test_cert();

// Writes both PEM texts into `dir` as cert.pem and key.pem (key mode 0600).
void write_test_cert(const TestCert& cert, const std::filesystem::path& dir);

}  // namespace korva::test
