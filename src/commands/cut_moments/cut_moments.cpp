#include "commands/cut_moments/cut_moments.h"

#include <cmath>
#include <map>
#include <optional>
#include <system_error>

#include "commands/cut_moments/cut_plan.h"
#include "lib/supported_inputs.h"
#include "utils/datetime.h"
#include "utils/ffmpeg_runner.h"
#include "utils/job_runs.h"
#include "utils/jobs.h"
#include "utils/naming.h"
#include "utils/probe.h"
#include "utils/progress.h"
#include "utils/text.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgressEvent = "cut_moments:progress";
constexpr std::string_view kFinishEvent = "cut_moments:finish";

// The job's ending; nullopt while it goes on.
using Ending = std::optional<Result<std::string>>;

bool is_regular_source(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows links
}

class CutMomentsJob {
  public:
    CutMomentsJob(App& app, const CutMomentsConfig& config, JobStart start)
        : app_(app),
          config_(config),
          jobs_(app.state<CutMomentsJobs>()),
          id_(std::move(start.id)),
          started_(start.started) {
        ctx_.job_id = id_;
        ctx_.event_name = std::string(kProgressEvent);
    }

    Result<std::string> run();

  private:
    Ending measure();
    Ending cut_moment(const TVideoMoment& moment, std::uint64_t number);
    Ending cut_clip(CutRun& run, double micros, double source_size);

    Result<MediaMeta> meta_of(const fs::path& path);

    Result<std::string> finish_ok();
    Result<std::string> finish_failed(const std::string& text);
    Result<std::string> finish_cancelled();

    App& app_;
    const CutMomentsConfig& config_;
    CutMomentsJobs& jobs_;
    std::string id_;
    SteadyClock::time_point started_;

    CutFormat format_ = CutFormat::Mp4;
    std::map<std::string, MediaMeta, std::less<>> metas_;  // each source probed once per job
    std::map<std::string, double, std::less<>> sizes_;     // bytes, at least 1
    double total_us_ = 0;
    double done_us_ = 0;
    ProgressContext ctx_;  // read by the progress hooks at every line
};

Result<std::string> CutMomentsJob::run() {
    // An empty folder name is the current folder: nothing to create.
    if (!config_.destination_folder.empty()) {
        std::error_code ec;
        fs::create_directories(config_.destination_folder, ec);
        if (ec) return finish_failed(ec.message());
    }
    if (config_.moments.empty()) return finish_ok();

    auto format = parse_cut_format(config_.format);
    if (!format) return finish_failed("Unsupported output format");
    format_ = *format;

    if (Ending ending = measure()) return std::move(*ending);
    if (!(total_us_ > 0)) return finish_ok();

    std::uint64_t counter = 0;
    for (const TVideoMoment& moment : config_.moments) {
        // Numbers follow list positions, skipped moments included.
        const std::uint64_t number = ++counter;
        if (Ending ending = cut_moment(moment, number)) return std::move(*ending);
    }
    return finish_ok();
}

Ending CutMomentsJob::measure() {
    for (const TVideoMoment& moment : config_.moments) {
        const fs::path path(moment.video);
        if (!is_regular_source(path)) continue;
        const std::string ext = input_extension(path);
        if (!is_supported_input_ext(ext)) return finish_failed("Unsupported input format: " + ext);
        auto meta = meta_of(path);
        if (!meta) return finish_failed(meta.error());
        if (!sizes_.contains(moment.video)) {
            std::error_code ec;
            const std::uintmax_t bytes = fs::file_size(path, ec);
            if (ec) return finish_failed(ec.message());
            sizes_[moment.video] = bytes > 0 ? static_cast<double>(bytes) : 1.0;
        }
        const ClipInterval clip =
            clip_interval(moment.value, moment.before, moment.after, meta->duration);
        if (!clip.empty()) total_us_ += std::fmax((clip.end - clip.start) * 1'000'000.0, 1);
    }
    return std::nullopt;
}

Ending CutMomentsJob::cut_moment(const TVideoMoment& moment, std::uint64_t number) {
    if (is_cancelled(jobs_, id_)) return finish_cancelled();
    const fs::path path(moment.video);
    if (!is_regular_source(path)) return std::nullopt;
    const std::string ext = input_extension(path);
    if (!is_supported_input_ext(ext)) return finish_failed("Unsupported input format: " + ext);
    const std::optional<std::string> stem = file_stem(path);
    if (!stem || !is_valid_utf8(*stem)) return finish_failed("Invalid filename");

    auto meta = meta_of(path);
    if (!meta) return finish_failed(meta.error());
    auto size_it = sizes_.find(moment.video);
    const double size = size_it == sizes_.end() ? 1.0 : size_it->second;

    const ClipInterval clip =
        clip_interval(moment.value, moment.before, moment.after, meta->duration);
    if (clip.empty()) return std::nullopt;
    const double length = clip_length_s(clip);
    const double micros = clip_micros(length);

    auto start_at = offset_date_time(meta->created, clip.start, Rounding::Nearest);
    auto end_at = offset_date_time(meta->created, clip.end, Rounding::Nearest);
    if (!start_at || !end_at) {
        return finish_failed("Date-time out of range for moment " + std::to_string(number));
    }
    const fs::path named = build_output_path(
        config_.destination_folder, config_.filename_pattern,
        cut_moment_placeholders(*stem, moment.name, number, format_moment_local(*start_at),
                                format_moment_local(*end_at)),
        cut_format_ext(format_));
    auto output = next_free_output_path(named);
    if (!output) return finish_failed(output.error());

    CutRun run;
    run.source = path;
    run.format = format_;
    run.mode = clip_mode(format_, ext, meta->video_codec, meta->audio_codec);
    run.audio_codec = meta->audio_codec;
    run.start_s = clip.start;
    run.length_s = length;
    run.rates = clip_rates(size, length);
    run.output = *output;
    run.temporary = clip_temporary_path(format_, run.mode, run.output);
    if (Ending ending = cut_clip(run, micros, size)) return ending;
    done_us_ += micros;
    return std::nullopt;
}

Ending CutMomentsJob::cut_clip(CutRun& run, double micros, double source_size) {
    auto remove_outputs = [&run] {
        remove_quietly(run.output);
        if (run.temporary) remove_quietly(*run.temporary);
    };
    // A kill from cancel_cut_moments makes the run fail; the mark tells it from a real failure.
    auto failed = [&](const std::string& text) -> Result<std::string> {
        remove_outputs();
        if (is_cancelled(jobs_, id_)) return finish_cancelled();
        return finish_failed(text);
    };

    ctx_.item_duration_us = micros;
    ctx_.item_size = source_size;
    ctx_.done_us = done_us_;
    ctx_.total_us = total_us_;
    for (;;) {
        if (is_cancelled(jobs_, id_)) return finish_cancelled();
        Status status = ffmpeg_spawn_and_wait_with_progress(
            app_, cut_run_args(run), ctx_, registry_hooks(app_, jobs_.children, id_, ctx_));
        if (status) break;
        if (run.mode.reencode && !run.h264_fallback && !is_cancelled(jobs_, id_) &&
            is_missing_libx264(status.error())) {
            run.h264_fallback = true;
            remove_outputs();
            continue;
        }
        return failed(status.error());
    }
    if (run.temporary) {
        Status status = ffmpeg_run_quiet(app_, faststart_args(*run.temporary, run.output),
                                         registry_hooks(app_, jobs_.children, id_, ctx_, false));
        if (!status) return failed(status.error());
        remove_quietly(*run.temporary);
    }
    return std::nullopt;
}

Result<MediaMeta> CutMomentsJob::meta_of(const fs::path& path) {
    auto cached = metas_.find(path.native());
    if (cached != metas_.end()) return cached->second;
    auto meta = probe_meta(app_, path);
    if (!meta) return fail(meta.error());
    metas_.emplace(path.native(), *meta);
    return meta;
}

Result<std::string> CutMomentsJob::finish_ok() {
    unregister_child(jobs_.children, id_);
    emit_closing_progress(app_, kProgressEvent, id_);
    emit_finish(app_, kFinishEvent, id_, true, false, started_);
    return id_;
}

Result<std::string> CutMomentsJob::finish_failed(const std::string& text) {
    unregister_child(jobs_.children, id_);
    emit_finish(app_, kFinishEvent, id_, false, false, started_, json{{"error", text}});
    return fail(text);
}

Result<std::string> CutMomentsJob::finish_cancelled() {
    reelkit::finish_cancelled(app_, jobs_, id_);
    emit_finish(app_, kFinishEvent, id_, false, true, started_);
    return id_;
}

}  // namespace

Result<std::string> cut_moments(App& app, const CutMomentsConfig& config) {
    return CutMomentsJob(app, config, new_job_id()).run();
}

}  // namespace reelkit
