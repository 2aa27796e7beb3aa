/*
 * Runs a cut-moments job: for each listed moment it cuts the clip around the moment's point out of
 * its source video and writes it under a name built from the filename pattern. CutMomentsJob wraps
 * a BatchJob that holds the job id, the events, the cancel check and the ffmpeg runs. steps()
 * prepares the destination and parses the format. measure() then sums every clip's microseconds so
 * progress covers the whole job, and cut_moment() handles each moment in list order. metas_ and
 * sizes_ are filled by measure() and reused by cut_moment(), while ctx_ carries the running totals
 * to the progress hooks.
 */
#include "commands/cut_moments/cut_moments.h"

#include <cmath>
#include <map>
#include <optional>
#include <system_error>

#include "commands/cut_moments/cut_moments_jobs.h"
#include "commands/cut_moments/cut_plan.h"
#include "lib/supported_inputs.h"
#include "utils/batch_job.h"
#include "utils/datetime.h"
#include "utils/job_output.h"
#include "utils/naming.h"
#include "utils/probe.h"
#include "utils/progress.h"
#include "utils/text.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;

constexpr JobEvents kEvents{"cut_moments:progress", "cut_moments:finish"};

bool is_regular_source(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows links
}

class CutMomentsJob {
  public:
    // The cancel lambda captures jobs_ by reference. That works because jobs_ is declared, and so
    // initialized, before job_.
    CutMomentsJob(App& app, const CutMomentsConfig& config)
        : config_(config),
          jobs_(app.state<CutMomentsJobs>()),
          job_(
              app, kEvents, jobs_.children,
              [&jobs = jobs_](const std::string& id) { return is_cancelled(jobs, id); },
              new_job_id()) {
        ctx_.job_id = job_.id();
        ctx_.event_name = std::string(kEvents.progress);
    }

    Result<std::string> run() { return job_.announce(steps()); }

  private:
    Result<std::string> steps();
    JobEnding measure();
    JobEnding cut_moment(const TVideoMoment& moment, std::uint64_t number);
    JobEnding cut_clip(CutRun& run, JobOutput& output, double micros, double source_size);

    Result<MediaMeta> meta_of(const fs::path& path);

    const CutMomentsConfig& config_;
    CutMomentsJobs& jobs_;
    BatchJob job_;

    OutputFormat format_ = OutputFormat::Mp4;
    std::map<std::string, MediaMeta, std::less<>> metas_;  // each source probed once per job
    std::map<std::string, double, std::less<>> sizes_;     // bytes, at least 1
    double total_us_ = 0;
    double done_us_ = 0;
    ProgressContext ctx_;  // read by the progress hooks at every line
};

Result<std::string> CutMomentsJob::steps() {
    if (auto ready = job_.prepare_destination(config_.destination_folder); !ready) {
        return job_.finish_failed(ready.error());
    }
    // An empty moment list finishes successfully before the format is even checked.
    if (config_.moments.empty()) return job_.finish_ok();

    auto format = parse_output_format(config_.format);
    if (!format) return job_.finish_failed("Unsupported output format");
    format_ = *format;

    if (JobEnding ending = measure()) return std::move(*ending);
    // When no clip has any length, for instance because every source is missing or every clip is
    // empty, the job ends successfully without running ffmpeg.
    if (!(total_us_ > 0)) return job_.finish_ok();

    std::uint64_t counter = 0;
    for (const TVideoMoment& moment : config_.moments) {
        // Numbers follow list positions, skipped moments included.
        const std::uint64_t number = ++counter;
        if (JobEnding ending = cut_moment(moment, number)) return std::move(*ending);
    }
    return job_.finish_ok();
}

JobEnding CutMomentsJob::measure() {
    for (const TVideoMoment& moment : config_.moments) {
        const fs::path path(moment.video);
        // Missing sources are skipped here just as in cut_moment, so they add nothing to the
        // total.
        if (!is_regular_source(path)) continue;
        const std::string ext = input_extension(path);
        if (!is_supported_input_ext(ext))
            return job_.finish_failed("Unsupported input format: " + ext);
        auto meta = meta_of(path);
        if (!meta) return job_.finish_failed(meta.error());
        if (!sizes_.contains(moment.video)) {
            std::error_code ec;
            const std::uintmax_t bytes = fs::file_size(path, ec);
            if (ec) return job_.finish_failed(ec.message());
            // Each source's size is read once. A zero-byte file counts as 1, so the size used for
            // rates and progress is never zero.
            sizes_[moment.video] = bytes > 0 ? static_cast<double>(bytes) : 1.0;
        }
        const ClipInterval clip =
            clip_interval(moment.value, moment.before, moment.after, meta->duration);
        // Each non-empty clip adds at least 1 microsecond. For example, a moment at 10 s with
        // before 2 and after 3 in a 60 s video gives the interval 8..13, which adds 5,000,000.
        if (!clip.empty()) total_us_ += std::fmax((clip.end - clip.start) * 1'000'000.0, 1);
    }
    return std::nullopt;
}

JobEnding CutMomentsJob::cut_moment(const TVideoMoment& moment, std::uint64_t number) {
    // A cancel that was asked for before this moment ends the job here.
    if (job_.cancel_requested()) return job_.finish_cancelled();
    const fs::path path(moment.video);
    // A source that is gone, or is not a regular file, is skipped without failing the job.
    if (!is_regular_source(path)) return std::nullopt;
    const std::string ext = input_extension(path);
    if (!is_supported_input_ext(ext)) return job_.finish_failed("Unsupported input format: " + ext);
    const std::optional<std::string> stem = file_stem(path);
    if (!stem || !is_valid_utf8(*stem)) return job_.finish_failed("Invalid filename");

    auto meta = meta_of(path);
    if (!meta) return job_.finish_failed(meta.error());
    auto size_it = sizes_.find(moment.video);
    // A source that was not measured, such as one that became a regular file after measure(), is
    // taken as 1 byte.
    const double size = size_it == sizes_.end() ? 1.0 : size_it->second;

    const ClipInterval clip =
        clip_interval(moment.value, moment.before, moment.after, meta->duration);
    if (clip.empty()) return std::nullopt;
    const double length = clip_length_s(clip);
    const double micros = clip_micros(length);

    // The clip's start and end wall times are the source's creation time plus the clip offsets.
    // They fill the pattern's time placeholders, and either one falling out of range fails the
    // job.
    auto start_at = offset_date_time(meta->created, clip.start, Rounding::Nearest);
    auto end_at = offset_date_time(meta->created, clip.end, Rounding::Nearest);
    if (!start_at || !end_at) {
        return job_.finish_failed("Date-time out of range for moment " + std::to_string(number));
    }
    const fs::path named = build_output_path(
        config_.destination_folder, config_.filename_pattern,
        cut_moment_placeholders(*stem, moment.name, number, format_moment_local(*start_at),
                                format_moment_local(*end_at)),
        format_name(format_));
    // Clips never replace anything: a taken name (a file, a folder, a link, a name another
    // job is writing) moves on to name_2, name_3 ...
    auto output = JobOutput::reserve(named, false);
    if (!output) return job_.finish_failed(output.error());

    CutRun run;
    run.source = path;
    run.format = format_;
    run.mode = clip_mode(format_, ext, meta->video_codec, meta->audio_codec);
    run.audio_codec = meta->audio_codec;
    run.start_s = clip.start;
    run.length_s = length;
    run.rates = encode_rates(size, length);
    if (JobEnding ending = cut_clip(run, *output, micros, size)) return ending;
    // done_us_ advances only after the clip has been committed, so the next clip's progress starts
    // from the completed total.
    done_us_ += micros;
    return std::nullopt;
}

JobEnding CutMomentsJob::cut_clip(CutRun& run, JobOutput& output, double micros,
                                  double source_size) {
    // The finished clip and, on the faststart route, the part file are temporaries. The clip is
    // committed only after every run has succeeded.
    auto finished = output.temporary(std::string(format_name(run.format)) + ".part");
    if (!finished) return job_.finish_failed(finished.error());
    std::optional<TempFile> part;
    if (needs_faststart_pass(run.format, run.mode)) {
        auto made = output.temporary("mp4.part");
        if (!made) return job_.finish_failed(made.error());
        part = std::move(*made);
        run.part = part->path();
    }
    run.output = finished->path();

    // These are loaded just before the run, so the progress hooks see this clip's length and size
    // along with the job's totals.
    ctx_.item_duration_us = micros;
    ctx_.item_size = source_size;
    ctx_.done_us = done_us_;
    ctx_.total_us = total_us_;
    RunOutcome outcome = job_.run_ffmpeg(cut_run_args(run), &ctx_);
    // A re-encode that fails because libx264 is missing is retried once with the fallback encoder.
    // Stream copies are never retried.
    if (outcome.kind == RunOutcome::Kind::Failed && run.mode.reencode &&
        is_missing_libx264(outcome.error)) {
        run.h264_fallback = true;
        outcome = job_.run_ffmpeg(cut_run_args(run), &ctx_);
    }
    if (JobEnding ending = job_.ending_of(outcome)) return ending;
    if (part) {
        // The faststart pass gets no progress context. Its part file is discarded whether the pass
        // succeeds or not.
        const RunOutcome placed =
            job_.run_ffmpeg(faststart_args(part->path(), run.output), nullptr);
        part->discard();
        if (JobEnding ending = job_.ending_of(placed)) return ending;
    }
    if (auto committed = output.commit(*finished); !committed) {
        return job_.finish_failed(committed.error());
    }
    return std::nullopt;
}

Result<MediaMeta> CutMomentsJob::meta_of(const fs::path& path) {
    auto cached = metas_.find(path.native());
    if (cached != metas_.end()) return cached->second;
    auto meta = probe_meta(job_.app(), path);
    if (!meta) return fail(meta.error());
    metas_.emplace(path.native(), *meta);
    return meta;
}

}  // namespace

// The job object lives only for this call, which keeps its config_ reference valid.
Result<std::string> cut_moments(App& app, const CutMomentsConfig& config) {
    return CutMomentsJob(app, config).run();
}

}  // namespace reelkit
