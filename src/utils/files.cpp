/*
 * Deletes the file at the path and discards any error the removal reports.
 */
#include "utils/files.h"

#include <system_error>

namespace reelkit {

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace reelkit
