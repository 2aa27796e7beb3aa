/*
 * Makes this run's random access token and derives a fixed per-user port.
 */
#include "desktop/session_token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace reelkit::desktop {

Result<std::string> make_session_token() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked or be interrupted, so the loop resumes at `filled`
    // until all 16 are in.
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("cannot read random bytes: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0xf];
    }
    return token;
}

std::uint16_t preferred_port(uid_t uid) {
    constexpr std::uint32_t kFirst = 61000;
    // kCount is 4536 ports; uid 1000 gives 61000 + 1000 % 4536 = 62000.
    constexpr std::uint32_t kCount = 65536 - kFirst;
    return static_cast<std::uint16_t>(kFirst + static_cast<std::uint32_t>(uid) % kCount);
}

}  // namespace reelkit::desktop
