#pragma once
// Changes one environment variable for the length of a scope.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace reelkit::test {

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (previous_) {
            setenv(name_.c_str(), previous_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The C library reads TZ once; tzset() makes a change take effect, both ways.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) : env_("TZ", tz) { tzset(); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    struct Reset {
        ~Reset() { tzset(); }
    } reset_;  // destroyed after env_, so the restored TZ takes effect
    ScopedEnv env_;
};

}  // namespace reelkit::test
