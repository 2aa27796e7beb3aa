#pragma once
// Inflating the compiled-in interface files for a client that does not take Brotli.
#include <string>
#include <string_view>

#include "lib/result.h"

namespace reelkit::desktop {

Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace reelkit::desktop
