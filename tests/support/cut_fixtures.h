#pragma once
// Media, request builders and output checks for the cut-moments tests.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace reelkit::test {

// 6 s at 10 fps with a keyframe every second, 160x120; generated once per test binary and
// only read by the tests.
struct CutSources {
    std::filesystem::path mov;             // H.264 + AAC, creation_time 2023-12-31T21:59:57Z
    std::filesystem::path ts;              // H.264 + AAC
    std::filesystem::path mts;             // H.264 + AC-3
    std::filesystem::path hevc_mp4;        // HEVC + Opus
    std::filesystem::path hevc_mov;        // the same bytes under a .mov name
    std::filesystem::path avi;             // MPEG-4 + MP3
    std::filesystem::path far_future_flv;  // H.264 + AAC, creation_time 9999-12-31T23:59:58Z
};
const CutSources& cut_sources();

struct CutMoment {
    std::filesystem::path video;
    double value = 0;
    double before = 0;
    double after = 0;
    std::string name;
};

// The argument text of a cut_moments call.
std::string cut_request(const std::string& pattern, const std::string& format,
                        const std::filesystem::path& destination,
                        const std::vector<CutMoment>& moments);

// What a player would see in a clip.
struct ClipSummary {
    std::string brand;  // major_brand: "isom" for mp4, "qt  " for mov; empty for avi
    std::string format_name;
    std::string video;
    std::string video_profile;  // "Constrained Baseline" for the sources' H.264, "High" after
                                // a re-encode
    std::string audio;
    double duration = 0;
};
std::optional<ClipSummary> summarize_clip(const std::filesystem::path& file);

// The top-level "moov" box comes before "mdat", as the faststart pass leaves it.
bool index_first(const std::filesystem::path& file);

std::set<std::string> names_in(const std::filesystem::path& folder);

// Polls until `ready` holds; false after `limit`, which only guards against a hang.
bool wait_for(const std::function<bool()>& ready,
              std::chrono::seconds limit = std::chrono::seconds(120));

// Creates a file when the scope ends, so that a fake tool waiting for it never outlives a
// failed test.
class GateFile {
  public:
    explicit GateFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~GateFile() { open(); }
    GateFile(const GateFile&) = delete;
    GateFile& operator=(const GateFile&) = delete;
    void open() const;

  private:
    std::filesystem::path path_;
};

}  // namespace reelkit::test
