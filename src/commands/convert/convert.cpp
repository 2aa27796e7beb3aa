/*
 * Runs a convert_and_move job. It filters the sources to existing supported files and probes each
 * once, so the total duration is known before any progress is reported. For each file it builds
 * the output name, then either copies the file (same format) or runs one to three ffmpeg passes
 * into temporaries. It verifies the result when originals are to be removed, commits it, and only
 * then deletes the source. BatchJob supplies the events, cancel checks and ffmpeg runs. Each step
 * returns a JobEnding that is empty to continue, or holds the job's result to stop.
 */
#include "commands/convert/convert.h"

#include <sys/stat.h>

#include <set>
#include <system_error>
#include <vector>

#include "commands/convert/convert_jobs.h"
#include "commands/convert/convert_plan.h"
#include "lib/supported_inputs.h"
#include "utils/batch_job.h"
#include "utils/datetime.h"
#include "utils/files.h"
#include "utils/job_output.h"
#include "utils/naming.h"
#include "utils/output_check.h"
#include "utils/probe.h"
#include "utils/progress.h"
#include "utils/safe_output.h"
#include "utils/text.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;

// These are the event names for progress lines and for the job's finish.
constexpr JobEvents kEvents{"convert:progress", "convert:finish"};

// Keeps the job visible to cancel_convert from its start to whichever way it ends.
class RunningMark {
  public:
    // Inserting on construction and erasing both marks on destruction means a cancel arriving
    // after the job has ended finds no running id. It also means a cancel mark never outlives its
    // job.
    RunningMark(ConvertJobs& jobs, std::string id) : jobs_(jobs), id_(std::move(id)) {
        jobs_.running.insert(id_);
    }
    ~RunningMark() {
        jobs_.running.erase(id_);
        jobs_.cancelled.erase(id_);
    }
    // A copy would erase the id again when it is destroyed, while the job was still running.
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

  private:
    ConvertJobs& jobs_;
    std::string id_;
};

// Size and modification time: while they stay the same, an earlier probe still holds.
struct FileStamp {
    std::uintmax_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;
    bool operator==(const FileStamp&) const = default;
};

// Reads the size and the nanosecond mtime with stat, whose field names differ on Apple platforms.
// Returns nullopt when stat fails.
std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
#if defined(__APPLE__)
    return FileStamp{static_cast<std::uintmax_t>(st.st_size), st.st_mtimespec.tv_sec,
                     st.st_mtimespec.tv_nsec};
#else
    return FileStamp{static_cast<std::uintmax_t>(st.st_size), st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec};
#endif
}

// duration_us and size start at 1, and the probe floors them at 1, so they are never zero.
struct Input {
    fs::path path;
    std::optional<FileId> id;
    double duration_us = 1;
    double size = 1;  // bytes
    MediaMeta meta;   // from the first pass
    std::optional<FileStamp> probed_stamp;
};

// Converts to microseconds with a floor of 1, and NaN fails the comparison, so it also gives 1.
// For example, 2.5 s gives 2,500,000 and 0 s gives 1.
double duration_micros(double seconds) {
    const double micros = seconds * 1'000'000.0;
    return micros >= 1 ? micros : 1;  // also for NaN
}

// The temporaries one file is written through.
struct FileTemps {
    // The output temporary always exists, while part and matroska exist only when the flags ask
    // for them.
    TempFile output;
    std::optional<TempFile> part;
    std::optional<TempFile> matroska;
};

class ConvertJob {
  public:
    // The members initialise in declaration order. jobs_ must precede job_, whose cancel predicate
    // reads jobs.cancelled, and mark_ must follow job_ because it takes job_.id().
    ConvertJob(App& app, const ConvertConfig& config)
        : config_(config),
          jobs_(app.state<ConvertJobs>()),
          job_(
              app, kEvents, jobs_.children,
              [&jobs = jobs_](const std::string& id) { return jobs.cancelled.contains(id); },
              new_job_id()),
          mark_(jobs_, job_.id()) {}

    Result<std::string> run() { return job_.announce(steps()); }

  private:
    Result<std::string> steps();
    JobEnding first_pass();
    JobEnding convert_file(std::size_t index);
    Result<MediaMeta> current_meta(const Input& input);
    Result<FileTemps> make_temps(const JobOutput& output, const ConvertFlags& flags) const;
    JobEnding produce(FilePlan& plan, FileTemps& temps);
    RunOutcome run_tool(const std::vector<std::string>& args, double weight, double offset_us,
                        bool with_progress);
    bool is_taken_by_job(const fs::path& path) const;
    void emit_file_progress(const Input& input);

    const ConvertConfig& config_;
    ConvertJobs& jobs_;
    BatchJob job_;
    RunningMark mark_;

    OutputFormat target_ = OutputFormat::Mp4;
    std::string format_lower_;
    std::vector<Input> inputs_;
    // total_us_ is the sum of all probed durations, and done_us_ covers the files finished so far.
    // Both are copied into ctx_, so progress spans the whole job rather than one file.
    double total_us_ = 0;
    double done_us_ = 0;
    ProgressContext ctx_;         // read by the progress hooks at every line
    std::set<FileId> input_ids_;  // no output may replace any of them
    std::set<FileId> written_;    // outputs of this job
};

Result<std::string> ConvertJob::steps() {
    // The destination is prepared before any source is looked at, and a failure there ends the
    // job.
    if (auto ready = job_.prepare_destination(config_.destination_folder); !ready) {
        return job_.finish_failed(ready.error());
    }
    // Sources that are not regular files or have an unsupported extension are skipped without
    // failing the job. An input whose file_id fails is still converted, but it is not added to
    // input_ids_.
    for (const std::string& source : config_.source_videos) {
        const fs::path path(source);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        if (!is_supported_input_ext(input_extension(path))) continue;
        Input input;
        input.path = path;
        input.id = file_id(path);
        if (input.id) input_ids_.insert(*input.id);
        inputs_.push_back(std::move(input));
    }
    // With nothing to convert, the job finishes successfully.
    if (inputs_.empty()) return job_.finish_ok();

    // The format is lowercased once. It is used both to parse the target and to compare against
    // source extensions.
    format_lower_ = to_lower_unicode(config_.format);
    const auto target = parse_output_format(format_lower_);
    if (!target) return job_.finish_failed("Unsupported output format");
    target_ = *target;

    // All files are probed before any is converted, so total_us_ is complete when the first
    // progress event goes out.
    if (auto ending = first_pass()) return std::move(*ending);
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        if (auto ending = convert_file(i)) return std::move(*ending);
    }
    return job_.finish_ok();
}

JobEnding ConvertJob::first_pass() {
    for (Input& input : inputs_) {
        // Any probe failure fails the job before anything is written, and cancellation is checked
        // after every probe.
        auto meta = probe_meta(job_.app(), input.path);
        if (!meta) return fail(meta.error());
        if (job_.cancel_requested()) return job_.finish_cancelled();
        std::error_code ec;
        const auto size = fs::file_size(input.path, ec);
        if (ec) return fail(ec.message());
        input.duration_us = duration_micros(meta->duration);
        input.size = std::max(static_cast<double>(size), 1.0);
        input.meta = std::move(*meta);
        // The stamp is taken right after the probe, so current_meta can tell whether the file
        // changed since.
        input.probed_stamp = stamp_of(input.path);
        total_us_ += input.duration_us;
    }
    return std::nullopt;
}

// The first pass's answer while the file is unchanged; a fresh probe otherwise.
Result<MediaMeta> ConvertJob::current_meta(const Input& input) {
    const auto stamp = stamp_of(input.path);
    // The stored answer is reused only if stat succeeds now and matches the stored stamp. A
    // missing stamp on either side means a fresh probe.
    if (stamp && stamp == input.probed_stamp) return input.meta;
    return probe_meta(job_.app(), input.path);
}

// A path counts as taken when it resolves to the same file as an input or an earlier output. This
// catches other spellings of the same file and other links to it.
bool ConvertJob::is_taken_by_job(const fs::path& path) const {
    const auto id = file_id(path);
    return id && (input_ids_.contains(*id) || written_.contains(*id));
}

JobEnding ConvertJob::convert_file(std::size_t index) {
    const Input& input = inputs_[index];
    // Cancellation is checked at the start of every file and again after its probe.
    if (job_.cancel_requested()) return job_.finish_cancelled();

    const auto stem = file_stem(input.path);
    if (!stem || stem->empty() || !is_valid_utf8(*stem)) return fail("Invalid filename");

    auto meta = current_meta(input);
    if (!meta) return fail(meta.error());
    if (job_.cancel_requested()) return job_.finish_cancelled();

    // The end moment is creation time plus duration, rounded toward zero. It fills the end
    // placeholder of the name.
    const auto end = offset_date_time(meta->created, meta->duration, Rounding::TowardZero);
    if (!end) {
        return job_.finish_failed("Date-time out of range for " +
                                  utf8_lossy(input.path.filename().native()));
    }
    const fs::path wanted = build_output_path(
        config_.destination_folder, config_.filename_pattern,
        convert_placeholders(*stem, format_moment_local(meta->created), format_moment_local(*end)),
        config_.format);

    // ctx_ is rebuilt for each file, and run_tool overwrites weight and offset_us before each
    // ffmpeg run.
    ctx_ = ProgressContext{.job_id = job_.id(),
                           .event_name = std::string(kEvents.progress),
                           .item_duration_us = input.duration_us,
                           .item_size = input.size,
                           .done_us = done_us_,
                           .total_us = total_us_,
                           .weight = 1,
                           .offset_us = 0,
                           .file = ConvertFileInfo{index + 1, inputs_.size(), input.path}};

    // Already where it should be (the same file, whatever path leads there): nothing to write,
    // and the source is the result, so it is never deleted.
    if (const auto there = file_id(wanted); there && input.id && *there == *input.id) {
        // Recorded as written, so no later output may replace it.
        written_.insert(*there);
        done_us_ += input.duration_us;
        emit_file_progress(input);
        return std::nullopt;
    }

    // While sources are deleted, replacing an existing file could destroy the only copy of a
    // video, so then an existing name is never reused.
    auto output =
        JobOutput::reserve(wanted, !config_.remove_originals,
                           [this](const fs::path& path) { return is_taken_by_job(path); });
    if (!output) return job_.finish_failed(output.error());

    const std::string source_ext = input_extension(input.path);
    // When the source extension equals the lowercased format, the file is copied byte for byte
    // instead of going through ffmpeg.
    const bool same_format = source_ext == format_lower_;
    std::optional<TempFile> finished;
    if (same_format) {
        auto temp = output->temporary(format_lower_ + ".part");
        if (!temp) return fail(temp.error());
        const Status copied =
            copy_into(input.path, *temp, [this] { return job_.cancel_requested(); });
        if (!copied) {
            if (job_.cancel_requested()) return job_.finish_cancelled();
            return fail(copied.error());
        }
        finished = std::move(*temp);
    } else {
        // The flags are chosen from the source extension, the target and the probed codecs. They
        // decide between one or two passes and whether a part file and re-encoding are used.
        const ConvertFlags flags =
            convert_flags(source_ext, target_, meta->video_codec, meta->audio_codec);
        auto temps = make_temps(*output, flags);
        if (!temps) return job_.finish_failed(temps.error());
        FilePlan plan{.target = target_,
                      .flags = flags,
                      .rates = encode_rates(input.size, meta->duration),
                      .audio_codec = meta->audio_codec,
                      .source = input.path,
                      .output = temps->output.path(),
                      .part = temps->part ? temps->part->path() : fs::path(),
                      .matroska = temps->matroska ? temps->matroska->path() : fs::path()};
        if (auto ending = produce(plan, *temps)) return ending;
        finished = std::move(temps->output);
    }

    // Verification runs only when the source is about to be deleted.
    if (config_.remove_originals) {
        if (auto checked = verify_output(job_.app(), finished->path(), input.path, *meta);
            !checked) {
            return job_.finish_failed(checked.error());
        }
    }
    if (auto committed = output->commit(*finished); !committed) {
        return job_.finish_failed(committed.error());
    }
    // Records the committed file's id, so later files in this job cannot overwrite it.
    if (const auto id = file_id(output->final_path())) written_.insert(*id);
    done_us_ += input.duration_us;
    // ffmpeg runs report their own progress through the hooks, but a copy does not, so only a copy
    // reports here.
    if (same_format) emit_file_progress(input);
    // The output is verified and on disk: only now may the source go.
    if (config_.remove_originals) remove_quietly(input.path);
    return std::nullopt;
}

// Names the temporaries by extension: the result gets the target's name plus ".part", the part
// file "mp4.part", and the intermediate "mkv.part".
Result<FileTemps> ConvertJob::make_temps(const JobOutput& output, const ConvertFlags& flags) const {
    auto finished = output.temporary(std::string(format_name(target_)) + ".part");
    if (!finished) return fail(finished.error());
    FileTemps temps{std::move(*finished), std::nullopt, std::nullopt};
    if (flags.part_file) {
        auto part = output.temporary("mp4.part");
        if (!part) return fail(part.error());
        temps.part = std::move(*part);
    }
    if (flags.two_pass) {
        auto matroska = output.temporary("mkv.part");
        if (!matroska) return fail(matroska.error());
        temps.matroska = std::move(*matroska);
    }
    return temps;
}

// The ffmpeg runs of one file; on success the finished file is in `temps.output`.
JobEnding ConvertJob::produce(FilePlan& plan, FileTemps& temps) {
    // Each pass of a two-pass conversion gets weight 0.5, and the second starts at half the item's
    // duration. For example, for a 60 s file the second pass begins at an offset of 30,000,000 us.
    const double duration_us = ctx_.item_duration_us;
    if (plan.flags.two_pass) {
        if (auto ending = job_.ending_of(run_tool(convert_list_b(plan), 0.5, 0, true)))
            return ending;
        const RunOutcome second = run_tool(convert_list_c(plan), 0.5, duration_us / 2, true);
        // The intermediate is discarded before the second run's outcome is checked, so it goes
        // whether that run succeeded or not.
        temps.matroska->discard();
        if (auto ending = job_.ending_of(second)) return ending;
    } else {
        RunOutcome outcome = run_tool(convert_list_a(plan), 1, 0, true);
        // Retries once with the fallback encoder, and only when a re-encode failed because libx264
        // is missing.
        if (outcome.kind == RunOutcome::Kind::Failed && plan.flags.reencode &&
            is_missing_libx264(outcome.error)) {
            outcome = run_tool(convert_list_a(plan, kFallbackH264Encoder), 1, 0, true);
        }
        if (auto ending = job_.ending_of(outcome)) return ending;
    }
    if (plan.flags.part_file) {
        // The placing run gets no progress context, so it reports nothing.
        const RunOutcome placed = run_tool(convert_list_d(plan), 1, 0, false);
        temps.part->discard();
        if (auto ending = job_.ending_of(placed)) return ending;
    }
    return std::nullopt;
}

RunOutcome ConvertJob::run_tool(const std::vector<std::string>& args, double weight,
                                double offset_us, bool with_progress) {
    // ctx_ is what the progress hooks read at every line, so the new weight and offset take effect
    // for this run.
    ctx_.weight = weight;
    ctx_.offset_us = offset_us;
    return job_.run_ffmpeg(args, with_progress ? &ctx_ : nullptr);
}

// After a copy or a skip, which report nothing of their own: the file counts as written.
void ConvertJob::emit_file_progress(const Input& input) {
    // Works on a copy, so ctx_ stays as it was. done_us_ already includes this file, and weight 0
    // adds nothing more for it. The state reports the file's full duration and size.
    ProgressContext ctx = ctx_;
    ctx.done_us = done_us_;
    ctx.weight = 0;
    ctx.offset_us = 0;
    FfmpegProgress state;
    state.out_time_us = input.duration_us;
    // saturating_u64 converts the double size to an unsigned 64-bit value.
    state.total_size = saturating_u64(input.size);
    job_.app().emit(kEvents.progress, progress_payload(ctx, state));
}

}  // namespace

// The job lives on the stack, so RunningMark's destructor clears both marks however run returns.
Result<std::string> convert_and_move(App& app, const ConvertConfig& config) {
    ConvertJob job(app, config);
    return job.run();
}

}  // namespace reelkit
