#pragma once
// The interface files compiled into the executable. The build makes the interface
// (ui/, `npm run build`) and ui/scripts/embed.mjs turns its output into a generated source
// that defines embedded_files(): path, type, bytes, whether the bytes are Brotli-compressed,
// and how long a browser may keep them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace reelkit::desktop {

enum class CachePolicy {
    // index.html (names the current assets) and the images whose names stay the same across
    // versions (logo, icons): checked again on every load
    Revalidate,
    Immutable,  // content-hashed assets under /assets/: kept for a year
};

struct EmbeddedFile {
    std::string_view path;  // "/index.html", "/assets/index-3f2a.js"
    std::string_view content_type;
    std::string_view bytes;
    bool brotli = false;  // `bytes` are Brotli-compressed
    CachePolicy cache = CachePolicy::Immutable;
};

// Defined by the generated table.
std::span<const EmbeddedFile> embedded_files();

// The file for a request path; "/" is "/index.html". Null when there is none.
const EmbeddedFile* find_embedded_file(std::string_view path);

// The product-analytics endpoint of a build with an analytics key; empty without one.
std::string_view analytics_origin();

// Scripts, styles, images, media and connections from the server's own origin only; the
// WebSocket is named with its port, since not every engine counts ws: as 'self'. A non-empty
// `analytics` origin is the one outside address the page may connect to.
std::string content_security_policy(std::uint16_t port, std::string_view analytics = {});

}  // namespace reelkit::desktop
