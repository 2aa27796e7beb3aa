#pragma once
// What identifies one preview: its key, its file names in the cache folder and the facts about
// the input that decide how it is encoded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace reelkit {

// Encoding settings that are part of the key, so that changing them retires old previews.
inline constexpr std::string_view kPreviewCrf = "32";
inline constexpr std::string_view kPreviewPreset = "ultrafast";

struct PreviewKeyInput {
    std::string_view input_path;  // as received; invalid UTF-8 is replaced before hashing
    std::uint64_t size = 0;
    std::uint64_t mtime_secs = 0;
    std::string_view video_codec;  // empty when the input has none
    bool transport_stream = false;
};

// SipHash-1-3 (zero keys) of the inputs, as 16 lowercase hex digits.
std::string preview_key(const PreviewKeyInput& input);

// ".ts", ".mts" and ".m2ts" in any case; these go through an intermediate file first.
bool is_transport_stream_input(const std::filesystem::path& input);

// The input's file stem when it has a valid UTF-8 one, else "video". Not cleaned further.
std::string preview_stem(const std::filesystem::path& input);

// "preview_" + stem + "_" + key + ".mp4" and "intermediate_" + stem + "_" + key + ".mkv" in the
// cache; a long stem is shortened (at a UTF-8 boundary) so that each name fits 255 bytes.
std::filesystem::path preview_file(const std::filesystem::path& cache, std::string_view stem,
                                   std::string_view key);
std::filesystem::path intermediate_file(const std::filesystem::path& cache, std::string_view stem,
                                        std::string_view key);

// "%.3f" of a finite, positive duration; nothing otherwise (the whole input is then read).
std::optional<std::string> duration_arg(double seconds);

}  // namespace reelkit
