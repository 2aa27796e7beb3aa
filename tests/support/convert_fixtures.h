#pragma once
// Media and checks for the convert job's tests: one small source per codec family, a summary
// of what ffprobe sees in an output, and waiting for a job to reach a point.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "test_support.h"

namespace reelkit::test {

// Generated once per test binary and shared read-only; tests copy what they convert.
struct ConvertSources {
    std::filesystem::path mov;   // H.264 + AAC, creation_time 2024-05-01T10:00:00Z
    std::filesystem::path ts;    // H.264 + AAC
    std::filesystem::path mts;   // H.264 + AC-3
    std::filesystem::path hevc;  // .mp4, HEVC + Opus
    std::filesystem::path avi;   // MPEG-4 + MP3
};
const ConvertSources& convert_sources();

// H.264 + AAC .mov of `seconds` with the given creation_time tag.
void make_tagged_mov(const std::filesystem::path& out, double seconds,
                     const std::string& creation_time);

struct MediaSummary {
    std::string format_name;  // "mov,mp4,m4a,3gp,3g2,mj2", "avi", ...
    std::string brand;        // major_brand tag: "isom" for mp4, "qt  " for mov
    std::string video;        // codec of the first video stream, "" when none
    std::string audio;
    double duration = 0;  // seconds
};
std::optional<MediaSummary> summarize_media(const std::filesystem::path& file);

// Hash of the first video stream's packets, to tell a stream copy from a re-encode.
std::string video_packet_hash(const std::filesystem::path& file);

// The index sits in front of the media data.
bool has_index_first(const std::filesystem::path& file);

std::set<std::string> file_names(const std::filesystem::path& folder);

// Polls `ready` until it holds; false after `limit` (only a guard against hanging).
bool wait_until(const std::function<bool()>& ready,
                std::chrono::seconds limit = std::chrono::seconds(120));

// Creates a file when the scope ends, so that a gated fake tool never waits forever.
class GateOpener {
  public:
    explicit GateOpener(std::filesystem::path gate) : gate_(std::move(gate)) {}
    ~GateOpener() { open(); }
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;
    void open() const;

  private:
    std::filesystem::path gate_;
};

}  // namespace reelkit::test
