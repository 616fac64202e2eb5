#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

// One HTTPS GET at a time, for small documents from a known server. HTTPS only, no redirects,
// the peer's certificate and host name verified, a limit on the whole request and on the body.
namespace sonterra::platform {

struct HttpsOptions {
    // The certificates trusted; empty: the system's store.
    std::filesystem::path ca_bundle;
    std::chrono::milliseconds timeout{10'000};  // the whole request, connection included
    std::size_t max_body = 10'485'760;          // bytes
};

struct HttpsError {
    enum class Kind {
        Request,  // no answer came: address, connection, certificate, time, status
        Body,     // the answer's body cannot be read as text within the limit
    };
    Kind kind = Kind::Request;
    std::string text;
};

// GET `url`; the body of a 2xx answer as UTF-8 text. Each call builds a client of its own and
// keeps nothing afterwards.
[[nodiscard]] Result<std::string, HttpsError> https_get(const std::string& url,
                                                        const HttpsOptions& options);

}  // namespace sonterra::platform
