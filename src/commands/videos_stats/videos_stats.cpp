/*
 * Counts the listed paths that are regular files with a supported video extension and adds up
 * their sizes, then renders the totals as JSON.
 */
#include "commands/videos_stats/videos_stats.h"

#include <filesystem>

#include "lib/supported_inputs.h"
#include "utils/naming.h"

namespace reelkit {

Result<VideosStats> get_videos_stats(const std::vector<std::string>& videos) {
    VideosStats stats;
    for (const auto& text : videos) {
        std::filesystem::path path(text);
        std::error_code ec;
        // Missing paths, folders and entries that cannot be checked are skipped without failing,
        // because an error here only makes the test false.
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        if (!is_supported_input_ext(input_extension(path))) continue;
        auto size = std::filesystem::file_size(path, ec);
        // Only a size that cannot be read for a file already accepted fails the whole call.
        if (ec) return fail(ec.message());
        stats.total_bytes += size;
        ++stats.files_count;
    }
    return stats;
}

nlohmann::json to_json(const VideosStats& stats) {
    // Keys sort as documented: files_count, total_bytes.
    return nlohmann::json{{"files_count", stats.files_count}, {"total_bytes", stats.total_bytes}};
}

}  // namespace reelkit
