#include "commands/convert/convert.h"

namespace reelkit {

Result<std::string> convert_and_move(App&, const ConvertConfig&) {
    return fail("convert_and_move is not available yet");
}

}  // namespace reelkit
