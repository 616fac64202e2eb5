/*
 * Performs a single HTTPS GET with libcurl under the limits of HttpsOptions and returns the body
 * as text. Each call makes its own easy handle. The handle is limited to https, follows no
 * redirects, and verifies the peer and the host name. The body builds up through take_body, which
 * stops the transfer at max_body bytes. After the transfer, failures are sorted into Body (too
 * long, not UTF-8) or Request (a curl error, or a status outside 2xx).
 */
#include "platform/https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/utf8.h"

namespace sonterra::platform {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Handle = std::unique_ptr<CURL, CurlDeleter>;

// Collects the response for take_body; `text` never grows beyond `limit`.
struct Body {
    std::string text;
    std::size_t limit = 0;
    bool too_long = false;
};

// Refuses any chunk that would pass the limit: with limit 10 and 8 bytes held, a 3-byte chunk sets
// too_long, and returning 0 makes curl abort the transfer with a write error.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (n > body->limit - body->text.size()) {
        body->too_long = true;
        return 0;  // ends the transfer
    }
    body->text.append(data, n);
    return n;
}

std::string too_long_text(std::size_t limit) {
    return "the body is longer than " + std::to_string(limit) + " bytes";
}

}  // namespace

Result<std::string, HttpsError> https_get(const std::string& url, const HttpsOptions& options) {
    // curl_global_init runs once per process, on the first call, before any handle is made.
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Handle curl(curl_easy_init());
    if (!curl) return fail(HttpsError{HttpsError::Kind::Request, "no HTTPS client"});
    CURL* h = curl.get();
    char reason[CURL_ERROR_SIZE] = {};
    Body body;
    body.limit = options.max_body;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_bundle.empty()) {
        // Only the given certificates, not those of the system's folder as well.
        curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_bundle.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // other threads run; no SIGALRM for timeouts
    // Lets curl refuse early when the server announces a larger size, before any of the body
    // arrives.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, reason);

    const CURLcode code = curl_easy_perform(h);
    // Checked before the curl code, because the abort from take_body shows up as a write error and
    // not as a size error.
    if (body.too_long || code == CURLE_FILESIZE_EXCEEDED) {
        return fail(HttpsError{HttpsError::Kind::Body, too_long_text(options.max_body)});
    }
    if (code != CURLE_OK) {
        std::string text = reason[0] != '\0' ? reason : curl_easy_strerror(code);
        return fail(HttpsError{HttpsError::Kind::Request, std::move(text)});
    }
    // curl reports CURLE_OK whatever the HTTP status is, so the status is checked here; 0 means
    // none was received.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed: a 3xx is as much a failure as a 404.
    if (status < 200 || status > 299) {
        return fail(HttpsError{HttpsError::Kind::Request, "HTTP status " + std::to_string(status)});
    }
    if (!core::is_valid_utf8(body.text)) {
        return fail(HttpsError{HttpsError::Kind::Body, "the body is not UTF-8 text"});
    }
    return std::move(body.text);
}

}  // namespace sonterra::platform
