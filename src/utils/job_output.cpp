#include "utils/job_output.h"

namespace reelkit {

Result<JobOutput> JobOutput::reserve(const std::filesystem::path& wanted, bool may_replace,
                                     TakenTest also_taken) {
    auto reservation = reserve_output_name(wanted, may_replace, also_taken);
    if (!reservation) return fail(reservation.error());
    return JobOutput(std::move(*reservation), may_replace, std::move(also_taken));
}

Result<TempFile> JobOutput::temporary(std::string_view suffix) const {
    return TempFile::create(final_path(), suffix);
}

Status JobOutput::commit(TempFile& finished) {
    // Each round either commits or moves the reservation on to a name nobody had a moment ago;
    // the bound only guards against a folder that fills up as fast as we look.
    for (int round = 0; round < 100; ++round) {
        auto committed =
            finished.commit(final_path(), may_replace_ ? Replace::Allowed : Replace::Never);
        if (!committed) return fail(committed.error());
        if (*committed) return {};
        auto next = reserve_output_name(final_path(), false, also_taken_);
        if (!next) return fail(next.error());
        reservation_ = std::move(*next);
    }
    return fail("No free output name for " + final_path().filename().string());
}

}  // namespace reelkit
