#pragma once
// Output names claimed by the running jobs of this process, so that two jobs writing into the
// same folder at the same time never choose the same name.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib/result.h"

namespace reelkit {

class NameReservation;

// Reserves `wanted` when it is free, else the first free name of the free-name search
// (name_2.ext, name_3.ext, ... as `next_free_output_path`). A name is taken when something
// exists there (a dangling symbolic link counts), when this process has reserved it, or when
// `also_taken` (the caller's own rule, for instance "is one of my inputs") says so. With
// `existing_ok` an existing file or link does not count as taken (the output may replace it),
// but a folder, a reservation and `also_taken` still do. `also_taken` must not reserve names
// itself. Fails when no candidate is free.
Result<NameReservation> reserve_output_name(
    const std::filesystem::path& wanted, bool existing_ok,
    const std::function<bool(const std::filesystem::path&)>& also_taken = {});

// Holds one reserved name until destroyed.
class NameReservation {
  public:
    NameReservation(NameReservation&&) noexcept = default;
    NameReservation& operator=(NameReservation&& other) noexcept;
    NameReservation(const NameReservation&) = delete;
    NameReservation& operator=(const NameReservation&) = delete;
    ~NameReservation();

    // The reserved name, spelt as the candidate was built from `wanted`.
    const std::filesystem::path& path() const { return path_; }

  private:
    struct Registry;
    static std::shared_ptr<Registry> shared_registry();

    friend Result<NameReservation> reserve_output_name(
        const std::filesystem::path&, bool,
        const std::function<bool(const std::filesystem::path&)>&);
    NameReservation(std::shared_ptr<Registry> registry, std::filesystem::path path,
                    std::string key);
    void release();

    // Shared, so that the registry outlives every reservation even at process exit.
    std::shared_ptr<Registry> registry_;
    std::filesystem::path path_;
    std::string key_;  // the normalised absolute name under which it is registered
};

}  // namespace reelkit
