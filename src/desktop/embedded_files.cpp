#include "desktop/embedded_files.h"

#include <algorithm>
#include <array>

namespace reelkit::desktop {
namespace {

// Until the interface's build is embedded: a page that proves the path from browser to
// commands, asking get_videos_stats over /ipc and showing the answer.
constexpr std::string_view kPlaceholderIndex = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>reelkit</title>
<script src="/placeholder.js" defer></script></head>
<body><h1>reelkit</h1><p id="status">connecting…</p><pre id="answer"></pre></body>
</html>
)";

constexpr std::string_view kPlaceholderScript = R"(const status = document.getElementById("status");
const socket = new WebSocket(`ws://${location.host}/ipc`);
socket.onopen = () => {
  status.textContent = "connected";
  socket.send(JSON.stringify({ id: 1, cmd: "get_videos_stats", args: { videos: [] } }));
};
socket.onmessage = (message) => {
  const reply = JSON.parse(message.data);
  if (reply.id === 1) document.getElementById("answer").textContent = JSON.stringify(reply);
};
socket.onclose = () => { status.textContent = "disconnected"; };
)";

// CSP forbids inline scripts, so the page's script is a file of its own.
constexpr std::array kFiles{
    EmbeddedFile{"/index.html", "text/html; charset=utf-8", kPlaceholderIndex, false,
                 CachePolicy::Revalidate},
    EmbeddedFile{"/placeholder.js", "text/javascript; charset=utf-8", kPlaceholderScript, false,
                 CachePolicy::Revalidate},
};

}  // namespace

std::span<const EmbeddedFile> embedded_files() {
    return kFiles;
}

std::string content_security_policy(std::uint16_t port) {
    const std::string p = std::to_string(port);
    return "default-src 'self'; connect-src 'self' ws://127.0.0.1:" + p + " ws://localhost:" + p +
           "; img-src 'self' data:; media-src 'self'; object-src 'none'; base-uri 'none'; "
           "frame-ancestors 'none'; form-action 'none'";
}

const EmbeddedFile* find_embedded_file(std::string_view path) {
    if (path == "/") path = "/index.html";
    auto it = std::ranges::find(kFiles, path, &EmbeddedFile::path);
    return it == kFiles.end() ? nullptr : &*it;
}

}  // namespace reelkit::desktop
