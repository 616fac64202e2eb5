#pragma once

// A local HTTPS server for tests, with certificates made at test time by openssl: a test CA, a
// server certificate it signed for 127.0.0.1, and a self-signed one that no CA vouches for.
// Nothing leaves the loopback interface.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace sonterra::test {

// The certificates, made once per object.
class TestCertificates {
  public:
    TestCertificates();
    const std::filesystem::path& ca() const { return ca_; }  // the test CA, to trust
    std::filesystem::path folder() const { return dir_.path(); }

    // Server certificate and key: signed by the test CA, or self-signed.
    std::filesystem::path cert(bool trusted) const;
    std::filesystem::path key(bool trusted) const;

  private:
    TempDir dir_{"certs"};
    std::filesystem::path ca_;
};

class HttpsServer {
  public:
    enum class Mode { File, Redirect, Silent };

    // Serves `body` (Mode::File), a redirect, or silence, with the trusted or the self-signed
    // certificate. `port()` is 0 when it did not start.
    HttpsServer(const TestCertificates& certs, Mode mode, const std::string& body = {},
                bool trusted = true);

    std::uint16_t port() const { return port_; }
    std::string address() const { return "https://127.0.0.1:" + std::to_string(port_); }

    // The requests that came within `wait` (each a "GET <path>" line), counted so far.
    int requests(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

  private:
    TempDir dir_{"https"};
    platform::test::Child child_;
    std::uint16_t port_ = 0;
    int requests_ = 0;
};

}  // namespace sonterra::test
