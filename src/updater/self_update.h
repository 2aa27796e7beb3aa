#pragma once
// The self-updater: ask the release endpoint whether a newer version exists, download its build
// for this platform, verify the minisign signature over the whole file and only then replace the
// executable atomically. Everything it depends on is a parameter, so the same code serves the
// compiled-in release settings and any other endpoint and key.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/result.h"

namespace reelkit::updater {

struct UpdaterSettings {
    std::string endpoint;    // the manifest's address; empty: no update is ever offered
    std::string public_key;  // Base64 of the minisign public-key file
    std::string current_version;
    std::filesystem::path executable;  // the file an install replaces
    std::uint64_t max_manifest_bytes = 1024 * 1024;
    std::uint64_t max_download_bytes = 1024ull * 1024 * 1024;
    std::chrono::seconds connect_timeout{15};
    std::chrono::seconds stall_timeout{30};
};

struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // Base64 of the minisign signature file
};

// Nothing when no newer version is offered: no endpoint configured, HTTP 204, or a version that
// is not greater than the running one. A manifest that cannot be used is an error.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;  // together: every byte received
    std::function<void()> finished;                            // the whole file has arrived
};

// Downloads `offer` beside the executable, verifies it and renames it over the executable (with
// the executable's permission bits). On any failure the executable is left as it was and the
// partial download is removed.
Status download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                            const DownloadEvents& events);

}  // namespace reelkit::updater
