#pragma once
// How one file of a convert job is produced: the decision flags and the ffmpeg argument lists.
// Pure functions, so every route can be checked without running a tool.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/encode_plan.h"

namespace reelkit {

struct ConvertFlags {
    bool transport_stream = false;
    bool codecs_fit = false;  // the streams suit mp4/mov as they are
    bool reencode = false;
    bool two_pass = false;  // transport stream remuxed through a Matroska intermediate
    bool part_file =
        false;  // mp4 stream copy written first, then rewritten with its index in front
    bool operator==(const ConvertFlags&) const = default;
};

ConvertFlags convert_flags(std::string_view source_ext_lower, OutputFormat target,
                           const std::optional<std::string>& video_codec,
                           const std::optional<std::string>& audio_codec);

// Everything the argument lists of one file depend on. Every path written to is a temporary
// of the job; the finished `output` is renamed into place afterwards.
struct FilePlan {
    OutputFormat target = OutputFormat::Mp4;
    ConvertFlags flags;
    EncodeRates rates;
    std::optional<std::string> audio_codec;
    std::filesystem::path source;
    std::filesystem::path output;
    std::filesystem::path part;      // when flags.part_file
    std::filesystem::path matroska;  // when flags.two_pass

    // Where the conversion run (list A or C) writes, and in which container.
    const std::filesystem::path& run_target() const { return flags.part_file ? part : output; }
    std::string_view run_muxer() const { return flags.part_file ? "mp4" : format_name(target); }
};

// The single run of a re-encode or plain remux; `h264_encoder` matters only for a re-encode
// to mp4/mov.
std::vector<std::string> convert_list_a(const FilePlan& plan,
                                        std::string_view h264_encoder = kPreferredH264Encoder);
// First pass of the two-pass remux: the transport stream into the Matroska intermediate.
std::vector<std::string> convert_list_b(const FilePlan& plan);
// Second pass: the intermediate into the part file (mp4) or the output (mov).
std::vector<std::string> convert_list_c(const FilePlan& plan);
// Rewrites the part file into the output with the index at the front.
std::vector<std::string> convert_list_d(const FilePlan& plan);

}  // namespace reelkit
