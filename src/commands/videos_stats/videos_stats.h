#pragma once
// get_videos_stats: how many of the listed paths are videos the jobs accept, and their size.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/result.h"

namespace reelkit {

struct VideosStats {
    std::uint64_t files_count = 0;
    std::uint64_t total_bytes = 0;
};

// Counts the listed paths that are regular files with a supported video extension, and sums
// their sizes. Fails with the system's text when a counted file's size cannot be read.
Result<VideosStats> get_videos_stats(const std::vector<std::string>& videos);

nlohmann::json to_json(const VideosStats& stats);

}  // namespace reelkit
