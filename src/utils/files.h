#pragma once
// Small file-system helpers shared by the jobs and the preview service.
#include <filesystem>

namespace reelkit {

// Deletes a file if it is there; failures are of no interest to the caller.
void remove_quietly(const std::filesystem::path& path);

}  // namespace reelkit
