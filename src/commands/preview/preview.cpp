#include "commands/preview/preview.h"

namespace reelkit {

Result<std::string> prepare_preview(App&, const std::string&) {
    return fail("prepare_preview is not available yet");
}

}  // namespace reelkit
