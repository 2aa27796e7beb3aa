#include "commands/preview/preview.h"

#include <filesystem>
#include <optional>

#include "commands/preview/preview_cache.h"
#include "commands/preview/preview_ffmpeg.h"
#include "commands/preview/preview_flight.h"
#include "commands/preview/preview_key.h"
#include "utils/files.h"
#include "utils/finish_events.h"
#include "utils/probe.h"
#include "utils/safe_output.h"
#include "utils/text.h"

namespace reelkit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPreviewPartSuffix = "mp4.part";
constexpr std::string_view kIntermediatePartSuffix = "mkv.part";

// Everything production needs to know about one request.
struct PreviewJob {
    fs::path input;
    std::optional<FileTime> input_mtime;
    fs::path preview;
    std::string stem;
    std::string key;
    std::optional<std::string> duration;
    bool transport_stream = false;
};

// Clears the flight's flag on every way out of production, so a failed producer never
// blocks later requests.
class ProducerTurn {
  public:
    explicit ProducerTurn(std::shared_ptr<PreviewFlight> flight) : flight_(std::move(flight)) {}
    ProducerTurn(const ProducerTurn&) = delete;
    ProducerTurn& operator=(const ProducerTurn&) = delete;
    ~ProducerTurn() { end(); }

    void end() {
        if (!flight_) return;
        end_flight(*flight_);
        flight_.reset();
    }

  private:
    std::shared_ptr<PreviewFlight> flight_;
};

// Transport streams are encoded into an intermediate first and then remuxed into the preview's
// temporary; when the first stage fails, one direct run with the tolerant input options is
// tried instead. The intermediate is a temporary too, so it is gone on every way out.
Status produce_ts_preview(const App& app, const PreviewJob& job, const TempFile& preview) {
    auto cache = ensure_cache_dir(app);
    if (!cache) return fail(cache.error());
    auto intermediate =
        TempFile::create(intermediate_file(*cache, job.stem, job.key), kIntermediatePartSuffix);
    Status encoded =
        intermediate ? check_output_path(intermediate->path()) : Status(fail(intermediate.error()));
    if (encoded) {
        encoded = run_ffmpeg(app, ts_encode_args(job.input, intermediate->path(), job.duration));
    }
    if (!encoded) {
        if (intermediate) intermediate->discard();
        return transcode_preview(app, job.input, preview.path(), job.duration, true);
    }

    if (auto checked = check_output_path(preview.path()); !checked) return checked;
    return run_ffmpeg(app, ts_remux_args(intermediate->path(), preview.path()));
}

Result<fs::path> produce_preview(const App& app, const PreviewJob& job) {
    // Another producer may have finished just before this one got its turn.
    if (is_preview_valid(job.input, job.input_mtime, job.preview)) return job.preview;
    remove_quietly(job.preview);

    // Written under a temporary name and moved into place only once it has been checked, so
    // that a run that dies half-way never leaves a file that a later request would serve.
    auto temp = TempFile::create(job.preview, kPreviewPartSuffix);
    if (!temp) return fail(temp.error());
    const Status made = job.transport_stream
                            ? produce_ts_preview(app, job, *temp)
                            : transcode_preview(app, job.input, temp->path(), job.duration, false);
    if (!made) return fail(made.error());

    if (!is_preview_valid(job.input, job.input_mtime, temp->path())) {
        return fail("Unable to generate preview");
    }
    auto committed = temp->commit(job.preview, Replace::Allowed);
    if (!committed) return fail(committed.error());
    return job.preview;
}

}  // namespace

Result<std::string> prepare_preview(App& app, const std::string& input_path) {
    const auto started = SteadyClock::now();
    const auto finish_failed = [&](std::string text) -> Result<std::string> {
        emit_finish(app, kPreviewFinishEvent, std::nullopt, false, false, started,
                    json{{"error", text}});
        return fail(std::move(text));
    };
    const auto finish_ready = [&](const fs::path& preview) -> Result<std::string> {
        std::string text = utf8_lossy(preview.native());
        emit_finish(app, kPreviewFinishEvent, std::nullopt, true, false, started,
                    json{{"path", text}});
        return text;
    };

    PreviewJob job;
    job.input = input_path;
    std::error_code ec;
    if (!fs::is_regular_file(job.input, ec)) return finish_failed("Input file not found");

    auto cache = ensure_cache_dir(app);
    if (!cache) return fail(cache.error());
    clean_cache(*cache);

    auto status = read_file_status(job.input);
    if (!status) return fail(status.error());
    job.input_mtime = status->mtime;

    auto meta = probe_meta(app, job.input);
    if (!meta) return fail(meta.error());

    job.duration = duration_arg(meta->duration);
    job.transport_stream = is_transport_stream_input(job.input);
    job.stem = preview_stem(job.input);
    job.key = preview_key(PreviewKeyInput{
        .input_path = input_path,
        .size = status->size,
        .mtime_secs = input_mtime_secs(*job.input_mtime),
        .video_codec = meta->video_codec ? std::string_view(*meta->video_codec) : "",
        .transport_stream = job.transport_stream,
    });
    cache = ensure_cache_dir(app);
    if (!cache) return fail(cache.error());
    job.preview = preview_file(*cache, job.stem, job.key);

    if (is_preview_valid(job.input, job.input_mtime, job.preview)) {
        return finish_ready(job.preview);
    }

    auto flight = flight_for(job.key);
    if (!begin_or_wait(app, flight)) {
        // Someone else produced (or failed to produce) it meanwhile.
        if (is_preview_valid(job.input, job.input_mtime, job.preview)) {
            return finish_ready(job.preview);
        }
        if (!begin_or_wait(app, flight)) {
            return finish_failed("Preview generation race; please retry");
        }
    }

    ProducerTurn turn(std::move(flight));
    auto produced = produce_preview(app, job);
    turn.end();  // waiters may look at the preview before this request reports
    if (!produced) return finish_failed(produced.error());
    return finish_ready(*produced);
}

}  // namespace reelkit
