#include "utils/output_reservation.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "utils/naming.h"

namespace reelkit {

struct NameReservation::Registry {
    std::mutex mutex;
    std::set<std::string, std::less<>> names;  // guarded by `mutex`
};

namespace {

namespace fs = std::filesystem;

// One spelling per name, so that "a/./b" and "a/b" are the same reservation.
std::string reservation_key(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    return absolute.lexically_normal().native();
}

// Whether something at `path` keeps the name from being used. The entry itself is looked at,
// so a dangling link counts. Unreadable entries count as free: writing there then reports why.
bool occupied(const fs::path& path, bool existing_ok) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return !existing_ok || S_ISDIR(st.st_mode);
}

}  // namespace

std::shared_ptr<NameReservation::Registry> NameReservation::shared_registry() {
    static const auto shared = std::make_shared<Registry>();
    return shared;
}

NameReservation::NameReservation(std::shared_ptr<Registry> registry, std::filesystem::path path,
                                 std::string key)
    : registry_(std::move(registry)), path_(std::move(path)), key_(std::move(key)) {}

NameReservation& NameReservation::operator=(NameReservation&& other) noexcept {
    if (this != &other) {
        release();
        registry_ = std::move(other.registry_);
        path_ = std::move(other.path_);
        key_ = std::move(other.key_);
    }
    return *this;
}

NameReservation::~NameReservation() {
    release();
}

void NameReservation::release() {
    if (!registry_) return;
    std::lock_guard lock(registry_->mutex);
    registry_->names.erase(key_);
    registry_.reset();
}

Result<NameReservation> reserve_output_name(
    const std::filesystem::path& wanted, bool existing_ok,
    const std::function<bool(const std::filesystem::path&)>& also_taken) {
    auto shared = NameReservation::shared_registry();
    // The checks that may take long or call out run before the lock; the lock only makes the
    // test-and-insert of the reservation itself atomic.
    const auto try_reserve = [&](const fs::path& candidate) -> std::optional<NameReservation> {
        if (also_taken && also_taken(candidate)) return std::nullopt;
        if (occupied(candidate, existing_ok)) return std::nullopt;
        std::string key = reservation_key(candidate);
        {
            std::lock_guard lock(shared->mutex);
            if (!shared->names.insert(key).second) return std::nullopt;
        }
        return NameReservation(shared, candidate, std::move(key));
    };

    if (auto reserved = try_reserve(wanted)) return std::move(*reserved);
    for (int n = kFirstFreeNameNumber; n <= kLastFreeNameNumber; ++n) {
        if (auto reserved = try_reserve(numbered_output_path(wanted, n))) {
            return std::move(*reserved);
        }
    }
    return fail("No free file name for " + wanted.string());
}

}  // namespace reelkit
