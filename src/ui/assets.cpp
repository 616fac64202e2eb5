/*
 * Maps an asset path to the MIME type it is served with, by matching its ending against a short
 * list of extensions.
 */
#include "ui/assets.h"

namespace sonterra::ui {

std::string_view mime_type(std::string_view path) {
    const auto ends = [&](std::string_view ext) {
        // The size check comes first: without it path.size() - ext.size() would wrap to a huge
        // offset for a short path such as "a".
        return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".png")) return "image/png";
    if (ends(".json")) return "application/json";
    // Unknown extensions, and uppercase ones such as ".PNG" since the match is case-sensitive,
    // fall back to a generic binary type.
    return "application/octet-stream";
}

}  // namespace sonterra::ui
