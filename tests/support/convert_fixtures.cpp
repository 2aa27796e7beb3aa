/*
 * Builds and inspects the media the convert job's tests use. convert_sources makes each sample
 * file once, in a temporary folder that lives as long as the test binary, by handing make_video a
 * base argument list that with extends with codec and container options. summarize_media and
 * video_packet_hash run ffprobe or ffmpeg through run_command and reduce their output to values
 * tests can compare. has_index_first, file_names and wait_until check outputs and timing without
 * running a tool, and GateOpener releases a gated fake tool by writing its gate file.
 */
#include "convert_fixtures.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>

namespace reelkit::test {
namespace {

// Takes base by value and appends more at its end, so one base list can feed several make_video
// calls unchanged.
std::vector<std::string> with(std::vector<std::string> base,
                              std::initializer_list<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

}  // namespace

void make_tagged_mov(const std::filesystem::path& out, double seconds,
                     const std::string& creation_time) {
    make_video(out, with(lavfi_av(seconds),
                         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                          "aac", "-metadata", "creation_time=" + creation_time}));
}

const ConvertSources& convert_sources() {
    // Made on first use and removed when the test binary exits.
    static const std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    // A static local built by a lambda runs once, even if tests first call this from several
    // threads; dir is declared before it, so the folder exists before any file is written into it.
    static const ConvertSources sources = [] {
        ConvertSources s{*dir / "rec.mov", *dir / "cam.ts", *dir / "cam.mts", *dir / "phone.mp4",
                         *dir / "old.avi"};
        make_tagged_mov(s.mov, 2.0, "2024-05-01T10:00:00Z");
        // The .ts and .mts sources reuse the same video options on the same ts list and differ
        // only in their audio codec.
        const auto x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        auto ts = lavfi_av(2.0);
        ts.insert(ts.end(), x264.begin(), x264.end());
        make_video(s.ts, with(ts, {"-c:a", "aac", "-f", "mpegts"}));
        make_video(s.mts, with(ts, {"-c:a", "ac3", "-f", "mpegts"}));
        make_video(s.hevc, with(lavfi_av(2.0),
                                {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                 "log-level=error", "-pix_fmt", "yuv420p", "-c:a", "libopus"}));
        make_video(s.avi, with(lavfi_av(2.0), {"-c:v", "mpeg4", "-c:a", "libmp3lame"}));
        return s;
    }();
    return sources;
}

std::optional<MediaSummary> summarize_media(const std::filesystem::path& file) {
    auto out = run_command("ffprobe", {"-v", "error", "-print_format", "json", "-show_entries",
                                       "format=format_name,duration:format_tags=major_brand:"
                                       "stream=codec_type,codec_name",
                                       file.string()});
    if (out.exit_code != 0) return std::nullopt;
    // Passing false for exceptions makes bad JSON come back as a discarded value instead of
    // throwing, which the next line turns into nullopt.
    const json doc = json::parse(out.out, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    MediaSummary summary;
    const json format = doc.value("format", json::object());
    summary.format_name = format.value("format_name", "");
    // ffprobe gives duration as a string; a missing field falls back to "0", and text strtod
    // cannot read also gives 0.
    summary.duration = std::strtod(format.value("duration", "0").c_str(), nullptr);
    summary.brand = format.value("tags", json::object()).value("major_brand", "");
    for (const auto& stream : doc.value("streams", json::array())) {
        const std::string type = stream.value("codec_type", "");
        // Only the first stream of each type fills its slot: with streams video h264, audio aac,
        // audio ac3, the result is video "h264" and audio "aac". Other types bind the audio slot
        // but fail the type test.
        std::string& slot = type == "video" ? summary.video : summary.audio;
        if ((type == "video" || type == "audio") && slot.empty()) {
            slot = stream.value("codec_name", "");
        }
    }
    return summary;
}

std::string video_packet_hash(const std::filesystem::path& file) {
    auto out = run_command("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-c",
                                      "copy", "-f", "hash", "-"});
    // On failure the caller gets "error: " followed by ffmpeg's stderr in place of the hash
    // output.
    return out.exit_code == 0 ? out.out : "error: " + out.err;
}

bool has_index_first(const std::filesystem::path& file) {
    const std::string bytes = slurp(file);
    // Both positions are first occurrences in the raw bytes; with moov at 32 and mdat at 5000 the
    // result is true, and it is false if either is absent.
    const auto moov = bytes.find("moov");
    const auto mdat = bytes.find("mdat");
    return moov != std::string::npos && mdat != std::string::npos && moov < mdat;
}

std::set<std::string> file_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code overload means a missing or unreadable folder yields an empty set instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        // The deadline is checked only after ready fails, so a condition already true returns true
        // at once; polls are about 10 ms apart.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void GateOpener::open() const {
    // The temporary stream is closed at the end of this statement, so the file exists once open
    // returns; calling it again just rewrites it.
    std::ofstream(gate_) << "go";
}

}  // namespace reelkit::test
