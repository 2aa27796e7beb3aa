#pragma once
// How one file of a convert job is produced: the decision flags, the bit rates and the ffmpeg
// argument lists. Pure functions, so every route can be checked without running a tool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelkit {

enum class ConvertTarget { Mp4, Mov, Avi };

// From the lower-cased format; nullopt for anything but "mp4", "mov", "avi".
std::optional<ConvertTarget> convert_target(std::string_view format_lower);

// kbit/s, each rounded half away from zero and floored.
struct ConvertRates {
    std::uint64_t mp4_max = 0;  // also for mov
    std::uint64_t mp4_buffer = 0;
    std::uint64_t avi_video = 0;
    std::uint64_t avi_max = 0;
    std::uint64_t avi_buffer = 0;
    bool operator==(const ConvertRates&) const = default;
};

ConvertRates convert_rates(double size_bytes, double duration_seconds);

struct ConvertFlags {
    bool transport_stream = false;
    bool codecs_fit = false;  // the streams suit mp4/mov as they are
    bool reencode = false;
    bool two_pass = false;   // transport stream remuxed through a Matroska intermediate
    bool part_file = false;  // mp4 written to name.mp4.part first, then put in place
    bool operator==(const ConvertFlags&) const = default;
};

ConvertFlags convert_flags(std::string_view source_ext_lower, ConvertTarget target,
                           const std::optional<std::string>& video_codec,
                           const std::optional<std::string>& audio_codec);

// name.EXT -> name.mp4.part / name.mkv.part, next to the output.
std::filesystem::path part_file_path(const std::filesystem::path& destination);
std::filesystem::path matroska_intermediate_path(const std::filesystem::path& destination);

// Everything the argument lists of one file depend on.
struct FilePlan {
    ConvertTarget target = ConvertTarget::Mp4;
    ConvertFlags flags;
    ConvertRates rates;
    std::optional<std::string> audio_codec;
    std::filesystem::path source;
    std::filesystem::path destination;
    std::filesystem::path part;
    std::filesystem::path matroska;

    // Where the conversion run (list A or C) writes.
    const std::filesystem::path& run_target() const { return flags.part_file ? part : destination; }
};

inline constexpr std::string_view kPreferredH264Encoder = "libx264";
inline constexpr std::string_view kFallbackH264Encoder = "h264";

// The single run of a re-encode or plain remux; `h264_encoder` matters only for a re-encode
// to mp4/mov.
std::vector<std::string> convert_list_a(const FilePlan& plan,
                                        std::string_view h264_encoder = kPreferredH264Encoder);
// First pass of the two-pass remux: the transport stream into the Matroska intermediate.
std::vector<std::string> convert_list_b(const FilePlan& plan);
// Second pass: the intermediate into the part file (mp4) or the output (mov).
std::vector<std::string> convert_list_c(const FilePlan& plan);
// Puts the part file in place with the index at the front.
std::vector<std::string> convert_list_d(const FilePlan& plan);

}  // namespace reelkit
