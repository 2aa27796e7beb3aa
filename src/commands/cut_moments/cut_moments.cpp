#include "commands/cut_moments/cut_moments.h"

namespace reelkit {

Result<std::string> cut_moments(App&, const CutMomentsConfig&) {
    return fail("cut_moments is not available yet");
}

}  // namespace reelkit
