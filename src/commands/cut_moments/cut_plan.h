#pragma once
// The arithmetic and the ffmpeg command lines of one clip, kept free of I/O so that every
// route can be checked without running the tools.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reelkit {

enum class CutFormat { Mp4, Mov, Avi };

// "mp4", "mov" or "avi" in any letter case; nullopt for anything else.
std::optional<CutFormat> parse_cut_format(std::string_view format);
std::string_view cut_format_ext(CutFormat format);

// Seconds into the source; empty when start >= end.
struct ClipInterval {
    double start = 0;
    double end = 0;
    bool empty() const { return !(start < end); }
};

// The moment's point widened by its before/after seconds (negatives count as 0) and held
// within 0 .. duration. An unknown duration (0) makes every clip empty.
ClipInterval clip_interval(double value, double before, double after, double duration);

// Length used for the arguments and the rates: never quite zero.
double clip_length_s(const ClipInterval& clip);
double clip_micros(double length_s);

// Bit-rate caps in kbit/s, derived from the whole source's size over the clip's length.
struct ClipRates {
    double rate = 0;
    std::uint64_t maxrate = 0;
    std::uint64_t bufsize = 0;
};
ClipRates clip_rates(double source_bytes, double length_s);

// mpeg4 video for avi: bitrate, maxrate, bufsize.
struct AviRates {
    std::uint64_t video = 0;
    std::uint64_t maxrate = 0;
    std::uint64_t bufsize = 0;
};
AviRates avi_rates(const ClipRates& rates);

// How a clip gets from its source into the output container.
struct ClipMode {
    bool transport_stream = false;  // source is ts / mts / m2ts
    bool same_container = false;    // source extension equals the output format
    bool reencode = false;
};
ClipMode clip_mode(CutFormat format, std::string_view source_ext,
                   const std::optional<std::string>& video_codec,
                   const std::optional<std::string>& audio_codec);

// Copies into mp4 go through "<name>.mp4.part" and a faststart pass; nullopt otherwise.
std::optional<std::filesystem::path> clip_temporary_path(CutFormat format, const ClipMode& mode,
                                                         const std::filesystem::path& output);

struct CutRun {
    std::filesystem::path source;
    CutFormat format = CutFormat::Mp4;
    ClipMode mode;
    std::optional<std::string> audio_codec;
    double start_s = 0;
    double length_s = 0;
    ClipRates rates;
    std::filesystem::path output;
    std::optional<std::filesystem::path> temporary;
    bool h264_fallback = false;  // this ffmpeg has no libx264: use its "h264" encoder
};

// The cutting run, reporting progress on standard output.
std::vector<std::string> cut_run_args(const CutRun& run);

// Rewrites the temporary mp4 with its index in front.
std::vector<std::string> faststart_args(const std::filesystem::path& temporary,
                                        const std::filesystem::path& output);

}  // namespace reelkit
