#pragma once
// What both batch jobs decide the same way: the output container, whether the streams can be
// copied into it, the bit-rate caps of a re-encode and its codec options. Pure functions.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelkit {

enum class OutputFormat { Mp4, Mov, Avi };

// "mp4", "mov" or "avi" in any letter case; nullopt for anything else.
std::optional<OutputFormat> parse_output_format(std::string_view format);
// The lower-case extension, which is also ffmpeg's muxer name.
std::string_view format_name(OutputFormat format);

// "ts", "mts" and "m2ts" (lower-cased): MPEG transport streams, which need special handling.
bool is_transport_stream_ext(std::string_view lower_ext);

// mp4/mov take these streams as they are.
bool codecs_fit_mp4_mov(const std::optional<std::string>& video,
                        const std::optional<std::string>& audio);
// Streams with these codecs must be re-encoded to go into `format` (avi keeps any audio and
// only H.264 video).
bool needs_reencode(OutputFormat format, const std::optional<std::string>& video,
                    const std::optional<std::string>& audio);

// A failure that means this ffmpeg build has no libx264.
bool is_missing_libx264(std::string_view failure);
inline constexpr std::string_view kPreferredH264Encoder = "libx264";
inline constexpr std::string_view kFallbackH264Encoder = "h264";

// Bit-rate caps in kbit/s, from a byte count over a length in seconds (at least 1 ms), each
// rounded half away from zero and held above its floor.
struct EncodeRates {
    std::uint64_t mp4_max = 0;  // also for mov
    std::uint64_t mp4_buffer = 0;
    std::uint64_t avi_video = 0;
    std::uint64_t avi_max = 0;
    std::uint64_t avi_buffer = 0;
    bool operator==(const EncodeRates&) const = default;
};
EncodeRates encode_rates(double size_bytes, double seconds);

// Half away from zero, saturating at the unsigned 64-bit range (negative becomes 0).
std::uint64_t round_rate(double value);
// "2500k"
std::string kbit_arg(std::uint64_t kbits);

// The codec options of a re-encode into `format`: mpeg4 + mp3 for avi; H.264 (`h264_encoder`)
// capped by the rates for mp4/mov, AAC audio copied and anything else encoded to AAC, index
// in front.
void append_reencode_codecs(std::vector<std::string>& args, OutputFormat format,
                            const EncodeRates& rates, const std::optional<std::string>& audio_codec,
                            std::string_view h264_encoder);

// Rewrites an mp4 stream copy with its index in front (both paths are temporaries, so the
// muxer is named).
std::vector<std::string> faststart_args(const std::filesystem::path& part,
                                        const std::filesystem::path& output);

}  // namespace reelkit
