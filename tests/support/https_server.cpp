#include "support/https_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace sonterra::test {

namespace {

void run(const std::string& command) {
    // Output is discarded; any nonzero status, including a shell that could not run, throws and
    // names the command.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

// These are unencrypted P-256 keys (-nodes), so the server can load them without a passphrase.
const char* kKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TestCertificates::TestCertificates() {
    const std::string d = dir_.path().string() + "/";
    ca_ = dir_ / "ca.pem";
    // CA:TRUE and keyCertSign let verifiers accept this certificate as an issuer.
    run("openssl req -x509 " + std::string(kKey) + " -keyout " + d + "ca.key -out " + d +
        "ca.pem -days 2 -subj '/CN=Sonterra test CA' -addext "
        "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    {
        // Scoped so the file is flushed and closed before openssl reads it.
        std::ofstream ext(d + "server.ext");
        ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    }
    run("openssl req " + std::string(kKey) + " -keyout " + d + "trusted.key -out " + d +
        "trusted.csr -subj /CN=127.0.0.1");
    run("openssl x509 -req -in " + d + "trusted.csr -CA " + d + "ca.pem -CAkey " + d +
        "ca.key -CAcreateserial -days 2 -extfile " + d + "server.ext -out " + d + "trusted.pem");
    // This certificate carries the same name and address as the trusted one, so a client that
    // rejects it does so only because of its issuer.
    run("openssl req -x509 " + std::string(kKey) + " -keyout " + d + "stranger.key -out " + d +
        "stranger.pem -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
}

std::filesystem::path TestCertificates::cert(bool trusted) const {
    return dir_ / (trusted ? "trusted.pem" : "stranger.pem");
}
std::filesystem::path TestCertificates::key(bool trusted) const {
    return dir_ / (trusted ? "trusted.key" : "stranger.key");
}

HttpsServer::HttpsServer(const TestCertificates& certs, Mode mode, const std::string& body,
                         bool trusted) {
    const auto body_file = dir_ / "body";
    // Written before the spawn so the file exists when the script starts.
    std::ofstream(body_file, std::ios::binary) << body;
    const char* mode_text = mode == Mode::File       ? "file"
                            : mode == Mode::Redirect ? "redirect"
                                                     : "silent";
    child_ = platform::test::Child::spawn(
        {"python3", SONTERRA_HTTPS_SERVER_PY, certs.cert(trusted).string(),
         certs.key(trusted).string(), mode_text, body_file.string()});
    auto first = child_.read_line(std::chrono::seconds(20));
    // From "port 40123", substr(5) leaves "40123"; any other first line leaves port_ at 0, and
    // EXPECT_NE records a failure without throwing.
    if (first && first->starts_with("port "))
        port_ = static_cast<std::uint16_t>(std::stoi(first->substr(5)));
    EXPECT_NE(port_, 0) << "the HTTPS server did not start";
}

int HttpsServer::requests(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // A few milliseconds at least: the line of a request just answered is in the pipe by then.
        auto line = child_.read_line(std::max(left, std::chrono::milliseconds(20)));
        if (!line) break;
        // Lines that are not requests are consumed and dropped.
        if (line->starts_with("GET ")) ++requests_;
    }
    return requests_;
}

}  // namespace sonterra::test
