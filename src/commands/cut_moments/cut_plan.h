#pragma once
// The arithmetic and the ffmpeg command lines of one clip, kept free of I/O so that every
// route can be checked without running the tools.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/encode_plan.h"

namespace reelkit {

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

// How a clip gets from its source into the output container.
struct ClipMode {
    bool transport_stream = false;  // source is ts / mts / m2ts
    bool same_container = false;    // source extension equals the output format
    bool reencode = false;
};
ClipMode clip_mode(OutputFormat format, std::string_view source_ext,
                   const std::optional<std::string>& video_codec,
                   const std::optional<std::string>& audio_codec);

// Stream copies into mp4 are written to a part file first and then rewritten with their index
// in front.
bool needs_faststart_pass(OutputFormat format, const ClipMode& mode);

struct CutRun {
    std::filesystem::path source;
    OutputFormat format = OutputFormat::Mp4;
    ClipMode mode;
    std::optional<std::string> audio_codec;
    double start_s = 0;
    double length_s = 0;
    EncodeRates rates;                          // the whole source's size over the clip's length
    std::filesystem::path output;               // temporary of the finished clip
    std::optional<std::filesystem::path> part;  // when the faststart pass follows
    bool h264_fallback = false;  // this ffmpeg has no libx264: use its "h264" encoder
};

// The cutting run, reporting progress on standard output.
std::vector<std::string> cut_run_args(const CutRun& run);

}  // namespace reelkit
