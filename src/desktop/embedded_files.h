#pragma once
// The interface files compiled into the executable. The table's shape is the one a generated
// table of the built interface fills in later: path, type, bytes, whether the bytes are
// Brotli-compressed, and how long a browser may keep them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace reelkit::desktop {

enum class CachePolicy {
    Revalidate,  // index.html: names the current assets, so it is never kept stale
    Immutable,   // content-hashed assets: kept for a year
};

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-3f2a.js"
    std::string_view content_type;
    std::string_view bytes;
    bool brotli = false;  // `bytes` are Brotli-compressed
    CachePolicy cache = CachePolicy::Immutable;
};

std::span<const EmbeddedFile> embedded_files();

// The file for a request path; "/" is "/index.html". Null when there is none.
const EmbeddedFile* find_embedded_file(std::string_view path);

// Scripts, styles, images, media and connections from the server's own origin only; the
// WebSocket is named with its port, since not every engine counts ws: as 'self'.
std::string content_security_policy(std::uint16_t port);

}  // namespace reelkit::desktop
