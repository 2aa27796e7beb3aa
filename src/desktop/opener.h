#pragma once
// Opening addresses with the system's default handler and showing a file in the file manager.
#include <filesystem>
#include <string_view>

#include "lib/result.h"

namespace reelkit::desktop {

// Only mailto:, tel:, http:// and https:// addresses may be opened (scheme in any case).
bool is_openable_url(std::string_view url);

// Refuses any other address before anything runs.
Status open_url(std::string_view url);

// Asks the file manager to show `path` selected; without one that answers on the session bus,
// opens the folder that holds it.
Status reveal_item_in_dir(const std::filesystem::path& path);

}  // namespace reelkit::desktop
