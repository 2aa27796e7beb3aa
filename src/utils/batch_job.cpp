#include "utils/batch_job.h"

#include <system_error>

#include "utils/ffmpeg_runner.h"
#include "utils/finish_events.h"
#include "utils/safe_output.h"

namespace reelkit {

BatchJob::BatchJob(App& app, JobEvents events, ChildRegistry& children,
                   std::function<bool(const std::string&)> is_cancelled, JobStart start)
    : app_(app),
      events_(events),
      children_(children),
      is_cancelled_(std::move(is_cancelled)),
      id_(std::move(start.id)),
      started_(start.started) {}

BatchJob::~BatchJob() {
    unregister_child(children_, id_);
}

Status BatchJob::prepare_destination(const std::string& folder) const {
    if (folder.empty()) return fail("No destination folder given");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    // What a run that died there (the host was killed) left half-written goes now.
    remove_stale_temporaries(folder);
    return {};
}

RunOutcome BatchJob::run_ffmpeg(const std::vector<std::string>& args,
                                const ProgressContext* progress) {
    if (cancel_requested()) return {RunOutcome::Kind::Cancelled, {}};
    RunnerHooks hooks;
    hooks.register_child = [this](const ChildHandle& child) {
        register_child(children_, id_, child);
        // A cancel that came between the last check and the registration found no child to
        // kill; this run must not go on to its end.
        if (cancel_requested()) (void)child->kill();
        return Status{};
    };
    hooks.unregister_child = [this] { unregister_child(children_, id_); };
    hooks.abandon = [this] { return cancel_requested(); };
    if (progress) {
        hooks.report_progress = [this, progress](const FfmpegProgress& state) {
            app_.emit(events_.progress, progress_payload(*progress, state));
        };
    }
    const Status status = progress
                              ? ffmpeg_spawn_and_wait_with_progress(app_, args, *progress, hooks)
                              : ffmpeg_run_quiet(app_, args, hooks);
    if (status) return {};
    // A killed run fails like any other; the mark tells a cancel apart from a real fault.
    if (cancel_requested()) return {RunOutcome::Kind::Cancelled, {}};
    return {RunOutcome::Kind::Failed, status.error()};
}

JobEnding BatchJob::ending_of(const RunOutcome& outcome) {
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

Result<std::string> BatchJob::finish_ok() {
    unregister_child(children_, id_);
    ending_ = Ending::Ok;
    return id_;
}

Result<std::string> BatchJob::finish_failed(const std::string& text) {
    unregister_child(children_, id_);
    ending_ = Ending::Failed;
    return fail(text);
}

Result<std::string> BatchJob::finish_cancelled() {
    unregister_child(children_, id_);
    ending_ = Ending::Cancelled;
    return id_;
}

Result<std::string> BatchJob::announce(Result<std::string> answer) {
    // Some failures end a job without a finish event; they never recorded an ending.
    if (!ending_) return answer;
    switch (*ending_) {
        case Ending::Ok:
            emit_closing_progress(app_, events_.progress, id_);
            emit_finish(app_, events_.finish, id_, true, false, started_);
            break;
        case Ending::Cancelled:
            emit_closing_progress(app_, events_.progress, id_, true);
            emit_finish(app_, events_.finish, id_, false, true, started_);
            break;
        case Ending::Failed:
            emit_finish(app_, events_.finish, id_, false, false, started_,
                        json{{"error", answer ? std::string() : answer.error()}});
            break;
    }
    return answer;
}

}  // namespace reelkit
