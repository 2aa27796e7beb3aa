#pragma once
// The output of one converted file or cut clip on its way to its final name: the name is
// reserved while the job works on it, every run writes to a temporary beside it, and only a
// finished result is renamed into place.
#include <filesystem>
#include <functional>
#include <string_view>

#include "lib/result.h"
#include "utils/safe_output.h"

namespace reelkit {

class JobOutput {
  public:
    using TakenTest = std::function<bool(const std::filesystem::path&)>;

    // Reserves `wanted`, or the first free name of the name_2, name_3 ... sequence. With
    // `may_replace` an existing file at the name does not count as taken (it is replaced at
    // the final rename); `also_taken` adds the caller's own rule (for instance "is one of my
    // inputs").
    static Result<JobOutput> reserve(const std::filesystem::path& wanted, bool may_replace,
                                     TakenTest also_taken = {});

    const std::filesystem::path& final_path() const { return reservation_.path(); }

    // A new temporary beside the final name; `suffix` such as "mp4.part".
    Result<TempFile> temporary(std::string_view suffix) const;

    // Renames `finished` onto the final name. When replacing is not allowed and something
    // appeared at the name meanwhile (another program), the next free name is taken instead.
    Status commit(TempFile& finished);

  private:
    JobOutput(NameReservation reservation, bool may_replace, TakenTest also_taken)
        : reservation_(std::move(reservation)),
          may_replace_(may_replace),
          also_taken_(std::move(also_taken)) {}

    NameReservation reservation_;
    bool may_replace_ = false;
    TakenTest also_taken_;
};

}  // namespace reelkit
