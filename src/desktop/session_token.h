#pragma once
// This run's access secret and the port the server tries first.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "lib/result.h"

namespace reelkit::desktop {

// 128 bits from the kernel's secure random source, as 32 lower-case hex digits.
Result<std::string> make_session_token();

// A port in 61000..65535, above Linux's default ephemeral range, fixed per user: the page's
// origin includes the port and web storage belongs to the origin, so the interface's storage
// survives restarts.
std::uint16_t preferred_port(uid_t uid);

}  // namespace reelkit::desktop
