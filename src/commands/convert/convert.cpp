#include "commands/convert/convert.h"

#include <cmath>
#include <set>
#include <system_error>
#include <vector>

#include "commands/convert/convert_plan.h"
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

constexpr std::string_view kProgressEvent = "convert:progress";
constexpr std::string_view kFinishEvent = "convert:finish";

// Keeps the job visible to cancel_convert from its start to whichever way it ends.
class RunningMark {
  public:
    RunningMark(ConvertJobs& jobs, std::string id) : jobs_(jobs), id_(std::move(id)) {
        jobs_.running.insert(id_);
    }
    ~RunningMark() {
        unregister_child(jobs_.children, id_);
        jobs_.running.erase(id_);
        jobs_.cancelled.erase(id_);
    }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

  private:
    ConvertJobs& jobs_;
    std::string id_;
};

struct Input {
    fs::path path;
    double duration_us = 1;
    double size = 1;  // bytes
};

// Paths that identify the same file the way the same-file test sees them.
fs::path canonical_or_self(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    return ec ? path : resolved;
}

fs::path canonical_destination(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec)) return canonical_or_self(path);
    fs::path parent = fs::canonical(path.parent_path(), ec);
    return ec ? path : parent / path.filename();
}

double duration_micros(double seconds) {
    const double micros = seconds * 1'000'000.0;
    return micros >= 1 ? micros : 1;  // also for NaN
}

// How one ffmpeg run ended, as far as the job is concerned.
struct RunOutcome {
    enum class Kind { Ok, Cancelled, Failed } kind = Kind::Ok;
    std::string error;
};

// The job's ending; nullopt while it goes on.
using Ending = std::optional<Result<std::string>>;

class ConvertJob {
  public:
    ConvertJob(App& app, const ConvertConfig& config, JobStart start)
        : app_(app),
          config_(config),
          jobs_(app.state<ConvertJobs>()),
          id_(std::move(start.id)),
          started_(start.started),
          mark_(jobs_, id_) {}

    Result<std::string> run();

  private:
    Ending first_pass();
    Ending convert_file(std::size_t index);
    Ending produce(const FilePlan& plan);
    RunOutcome run_tool(const std::vector<std::string>& args, double weight, double offset_us,
                        bool with_progress);
    Ending ending_of(const RunOutcome& outcome);
    RunnerHooks hooks(bool with_progress);
    void emit_file_progress(const Input& input);

    bool cancel_requested() { return jobs_.cancelled.contains(id_); }
    void remove_current_outputs();
    Result<std::string> finish_failed(const std::string& text);
    Result<std::string> finish_cancelled();
    Result<std::string> finish_ok();

    App& app_;
    const ConvertConfig& config_;
    ConvertJobs& jobs_;
    std::string id_;
    SteadyClock::time_point started_;
    RunningMark mark_;

    ConvertTarget target_ = ConvertTarget::Mp4;
    std::string format_lower_;
    std::vector<Input> inputs_;
    double total_us_ = 0;
    double done_us_ = 0;
    ProgressContext ctx_;         // read by the progress hooks at every line
    std::set<fs::path> written_;  // outputs of this job, as canonical_destination gives them

    // The file in progress: what to remove when it is cancelled or fails.
    std::optional<FilePlan> current_;
    bool current_touched_ = false;  // something of it may be on disk
};

Result<std::string> ConvertJob::run() {
    std::error_code ec;
    fs::create_directories(config_.destination_folder, ec);
    if (ec) return finish_failed(ec.message());

    for (const std::string& source : config_.source_videos) {
        const fs::path path(source);
        if (!fs::is_regular_file(path, ec)) continue;
        if (!is_supported_input_ext(input_extension(path))) continue;
        inputs_.push_back(Input{path});
    }
    if (inputs_.empty()) return finish_ok();

    format_lower_ = to_lower_unicode(config_.format);
    const auto target = convert_target(format_lower_);
    if (!target) return finish_failed("Unsupported output format");
    target_ = *target;

    if (auto ending = first_pass()) return std::move(*ending);
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        if (auto ending = convert_file(i)) return std::move(*ending);
    }
    return finish_ok();
}

Ending ConvertJob::first_pass() {
    for (Input& input : inputs_) {
        auto meta = probe_meta(app_, input.path);
        if (!meta) return fail(meta.error());
        if (cancel_requested()) return finish_cancelled();
        std::error_code ec;
        const auto size = fs::file_size(input.path, ec);
        if (ec) return fail(ec.message());
        input.duration_us = duration_micros(meta->duration);
        input.size = std::max(static_cast<double>(size), 1.0);
        total_us_ += input.duration_us;
    }
    return std::nullopt;
}

Ending ConvertJob::convert_file(std::size_t index) {
    const Input& input = inputs_[index];
    if (cancel_requested()) return finish_cancelled();

    const auto stem = file_stem(input.path);
    if (!stem || stem->empty() || !is_valid_utf8(*stem)) return fail("Invalid filename");

    auto meta = probe_meta(app_, input.path);
    if (!meta) return fail(meta.error());
    if (cancel_requested()) return finish_cancelled();

    const auto end = offset_date_time(meta->created, meta->duration, Rounding::TowardZero);
    if (!end) {
        return finish_failed("Date-time out of range for " +
                             utf8_lossy(input.path.filename().native()));
    }
    fs::path destination = build_output_path(
        config_.destination_folder, config_.filename_pattern,
        convert_placeholders(*stem, format_moment_local(meta->created), format_moment_local(*end)),
        config_.format);

    ctx_ = ProgressContext{.job_id = id_,
                           .event_name = std::string(kProgressEvent),
                           .item_duration_us = input.duration_us,
                           .item_size = input.size,
                           .done_us = done_us_,
                           .total_us = total_us_,
                           .weight = 1,
                           .offset_us = 0,
                           .file = ConvertFileInfo{index + 1, inputs_.size(), input.path}};

    // Already where it should be: nothing to write, and the source is the result.
    fs::path comparable = canonical_destination(destination);
    if (canonical_or_self(input.path) == comparable) {
        written_.insert(comparable);
        done_us_ += input.duration_us;
        emit_file_progress(input);
        return std::nullopt;
    }
    // Two sources named alike must not replace each other's output.
    if (written_.contains(comparable)) {
        auto free = next_free_output_path(destination);
        if (!free) return finish_failed(free.error());
        destination = *free;
        comparable = canonical_destination(destination);
    }

    const std::string source_ext = input_extension(input.path);
    FilePlan plan{.target = target_,
                  .flags = convert_flags(source_ext, target_, meta->video_codec, meta->audio_codec),
                  .rates = convert_rates(input.size, meta->duration),
                  .audio_codec = meta->audio_codec,
                  .source = input.path,
                  .destination = destination,
                  .part = part_file_path(destination),
                  .matroska = matroska_intermediate_path(destination)};
    current_ = plan;
    current_touched_ = false;

    if (source_ext == format_lower_) {
        if (cancel_requested()) return finish_cancelled();
        current_touched_ = true;
        remove_quietly(destination);
        std::error_code ec;
        fs::copy_file(input.path, destination, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            remove_quietly(destination);
            return fail(ec.message());
        }
        done_us_ += input.duration_us;
        emit_file_progress(input);
    } else {
        if (auto ending = produce(plan)) return ending;
        done_us_ += input.duration_us;
    }
    current_.reset();
    written_.insert(comparable);
    if (config_.remove_originals) remove_quietly(input.path);
    return std::nullopt;
}

// The ffmpeg runs of one file; on success the output is complete at its destination.
Ending ConvertJob::produce(const FilePlan& plan) {
    const double duration_us = ctx_.item_duration_us;
    if (plan.flags.two_pass) {
        if (cancel_requested()) return finish_cancelled();
        current_touched_ = true;
        remove_quietly(plan.matroska);
        if (auto ending = ending_of(run_tool(convert_list_b(plan), 0.5, 0, true))) return ending;
        const RunOutcome second = run_tool(convert_list_c(plan), 0.5, duration_us / 2, true);
        remove_quietly(plan.matroska);
        if (auto ending = ending_of(second)) return ending;
    } else {
        RunOutcome outcome = run_tool(convert_list_a(plan), 1, 0, true);
        if (outcome.kind == RunOutcome::Kind::Failed && plan.flags.reencode &&
            is_missing_libx264(outcome.error)) {
            remove_quietly(plan.destination);
            remove_quietly(plan.part);
            outcome = run_tool(convert_list_a(plan, kFallbackH264Encoder), 1, 0, true);
        }
        if (auto ending = ending_of(outcome)) return ending;
    }
    if (plan.flags.part_file) {
        const RunOutcome placed = run_tool(convert_list_d(plan), 1, 0, false);
        remove_quietly(plan.part);
        if (auto ending = ending_of(placed)) return ending;
    }
    return std::nullopt;
}

RunOutcome ConvertJob::run_tool(const std::vector<std::string>& args, double weight,
                                double offset_us, bool with_progress) {
    if (cancel_requested()) return {RunOutcome::Kind::Cancelled, {}};
    current_touched_ = true;
    ctx_.weight = weight;
    ctx_.offset_us = offset_us;
    const Status status = with_progress
                              ? ffmpeg_spawn_and_wait_with_progress(app_, args, ctx_, hooks(true))
                              : ffmpeg_run_quiet(app_, args, hooks(false));
    if (status) return {};
    // A killed run fails like any other; the mark tells a cancel apart from a real fault.
    if (cancel_requested()) return {RunOutcome::Kind::Cancelled, {}};
    return {RunOutcome::Kind::Failed, status.error()};
}

Ending ConvertJob::ending_of(const RunOutcome& outcome) {
    switch (outcome.kind) {
        case RunOutcome::Kind::Ok:
            return std::nullopt;
        case RunOutcome::Kind::Cancelled:
            return finish_cancelled();
        case RunOutcome::Kind::Failed:
            break;
    }
    return finish_failed(outcome.error);
}

RunnerHooks ConvertJob::hooks(bool with_progress) {
    RunnerHooks hooks = registry_hooks(app_, jobs_.children, id_, ctx_, with_progress);
    // A cancel that arrived between the last check and the registration found no child to
    // kill; this one must not run to its end.
    hooks.register_child = [this,
                            inner = std::move(hooks.register_child)](const ChildHandle& child) {
        Status registered = inner(child);
        if (registered && cancel_requested()) (void)child->kill();
        return registered;
    };
    return hooks;
}

// After a copy or a skip, which report nothing of their own: the file counts as written.
void ConvertJob::emit_file_progress(const Input& input) {
    ProgressContext ctx = ctx_;
    ctx.done_us = done_us_;
    ctx.weight = 0;
    ctx.offset_us = 0;
    FfmpegProgress state;
    state.out_time_us = input.duration_us;
    state.total_size = saturating_u64(input.size);
    app_.emit(kProgressEvent, progress_payload(ctx, state));
}

void ConvertJob::remove_current_outputs() {
    if (!current_ || !current_touched_) return;
    remove_quietly(current_->destination);
    remove_quietly(current_->part);
    remove_quietly(current_->matroska);
}

Result<std::string> ConvertJob::finish_failed(const std::string& text) {
    remove_current_outputs();
    unregister_child(jobs_.children, id_);
    emit_finish(app_, kFinishEvent, id_, false, false, started_, json{{"error", text}});
    return fail(text);
}

Result<std::string> ConvertJob::finish_cancelled() {
    remove_current_outputs();
    unregister_child(jobs_.children, id_);
    emit_closing_progress(app_, kProgressEvent, id_, true);
    emit_finish(app_, kFinishEvent, id_, false, true, started_);
    return id_;
}

Result<std::string> ConvertJob::finish_ok() {
    unregister_child(jobs_.children, id_);
    emit_closing_progress(app_, kProgressEvent, id_);
    emit_finish(app_, kFinishEvent, id_, true, false, started_);
    return id_;
}

}  // namespace

Result<std::string> convert_and_move(App& app, const ConvertConfig& config) {
    ConvertJob job(app, config, new_job_id());
    return job.run();
}

}  // namespace reelkit
