/*
 * Performs one HTTP GET per call through libcurl and follows redirects itself, so every hop passes
 * refuse_url before any connection is made. For each hop, http_get builds a fresh easy handle and
 * points libcurl's write callback at a Transfer on its stack. That Transfer streams a 200 body
 * into the caller's FetchSink and counts bytes against FetchLimits. It also records the status and
 * any reason it stopped the transfer, and http_get reads these after curl_easy_perform to choose
 * its result.
 */
#include "updater/http_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace reelkit::updater {
namespace {

// Once a non-200 body pushes the running byte count past this, the write callback returns 0 and
// libcurl aborts instead of reading on.
constexpr std::uint64_t kIgnoredBodyLimit = 64 * 1024;  // of a redirect or an error answer

// If curl_global_init fails, the lambda throws, call_once leaves the flag unset so a later caller
// tries again, and the runtime_error propagates out of refuse_url or http_get.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("libcurl cannot be initialised");
        }
    });
}

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlEasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlTextFree> owned(raw);
    return std::string(raw);
}

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "[::1]") return true;
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

// An unparsable URL or one without a host is treated as not loopback, so the proxy setting is left
// alone.
bool loopback_url(const std::string& url) {
    std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    return host && is_loopback_host(*host);
}

struct Transfer {
    CURL* easy = nullptr;
    const FetchLimits* limits = nullptr;
    const FetchSink* sink = nullptr;
    std::optional<long> status;  // known from the first piece on
    bool started = false;
    std::uint64_t received = 0;
    std::optional<std::string> failure;  // why the transfer was stopped from here

    // Marks the transfer as started before calling the sink. It passes the length libcurl saw, or
    // nothing when libcurl reports -1 for an unknown length. A missing started callback counts as
    // success.
    Status start() {
        started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        return sink->started ? sink->started(announced) : Status{};
    }

    // libcurl's write callback: the number of bytes taken, anything else stops the transfer.
    static std::size_t write(char* data, std::size_t one, std::size_t count, void* self_ptr) {
        auto& self = *static_cast<Transfer*>(self_ptr);
        const std::size_t size = one * count;
        if (!self.status) {
            long code = 0;
            curl_easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &code);
            self.status = code;
        }
        // The count covers every status, so both limits compare against the running total; e.g.
        // with max_bytes 1000, pieces of 600 and 500 reach 1100 and stop the transfer.
        self.received += size;
        if (*self.status != 200) {
            // Redirect and error bodies never reach the sink; returning size keeps libcurl reading
            // so http_get can still inspect the status and Location.
            return self.received > kIgnoredBodyLimit ? 0 : size;
        }
        if (self.received > self.limits->max_bytes) {
            self.failure = "is larger than " + std::to_string(self.limits->max_bytes) + " bytes";
            return 0;
        }
        Status ok = self.started ? Status{} : self.start();
        if (ok && self.sink->piece) {
            ok = self.sink->piece({reinterpret_cast<const std::uint8_t*>(data), size});
        }
        // libcurl turns the 0 into a generic write error, so the sink's own reason is kept here
        // for http_get to report.
        if (!ok) {
            self.failure = ok.error();
            return 0;
        }
        return size;
    }
};

}  // namespace

std::optional<std::string> refuse_url(std::string_view url) {
    ensure_curl();
    const std::string text(url);
    std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return "\"" + text + "\" is not a valid address";
    }
    auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
    auto host = url_part(parsed.get(), CURLUPART_HOST);
    if (scheme == "https") return std::nullopt;
    if (scheme == "http" && host && is_loopback_host(*host)) return std::nullopt;
    return "\"" + text + "\" is not an HTTPS address";
}

// hop counts the redirects already taken. With max_redirects 5, hops 0 to 4 may redirect and a 3xx
// at hop 5 fails, so at most six requests are made.
Result<long> http_get(const std::string& first_url, const FetchLimits& limits,
                      const FetchSink& sink) {
    ensure_curl();
    std::string url = first_url;
    for (int hop = 0;; ++hop) {
        // Checked on every hop, so a redirect from HTTPS to plain HTTP on a host that is not
        // loopback is refused.
        if (auto refused = refuse_url(url)) return fail(*refused);
        std::unique_ptr<CURL, CurlEasyFree> easy(curl_easy_init());
        if (!easy) return fail("cannot start a download");
        char error_text[CURL_ERROR_SIZE] = {};
        Transfer transfer;
        transfer.easy = easy.get();
        transfer.limits = &limits;
        transfer.sink = &sink;
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limits.connect_timeout.count() * 1000));
        // A speed below 1 byte per second for stall_timeout seconds aborts the transfer, which
        // means no byte arrived in that time.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(limits.stall_timeout.count()));
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
        curl_easy_setopt(e, CURLOPT_USERAGENT, "reelkit/" REELKIT_VERSION);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
        // A proxy of the environment is for the outside world, not for this machine.
        if (loopback_url(url)) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

        const CURLcode code = curl_easy_perform(e);
        // Checked before code, because a stop from the write callback surfaces as a libcurl write
        // error whose text would hide the real reason.
        if (transfer.failure) return fail("the download from " + url + " " + *transfer.failure);
        if (code == CURLE_FILESIZE_EXCEEDED) {
            return fail("the download from " + url + " is larger than " +
                        std::to_string(limits.max_bytes) + " bytes");
        }
        if (code != CURLE_OK) {
            const std::string why = error_text[0] ? error_text : curl_easy_strerror(code);
            return fail("cannot download " + url + ": " + why);
        }
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
            if (!location)
                return fail(url + " answered HTTP " + std::to_string(status) +
                            " without a new address");
            if (hop >= limits.max_redirects) {
                return fail("too many redirects (more than " +
                            std::to_string(limits.max_redirects) + ") from " + first_url);
            }
            // The Location string belongs to the easy handle, so it is copied into url before the
            // handle is destroyed at the end of this iteration.
            url = location;
            continue;
        }
        if (status == 200) {
            // An empty 200 body never calls the write callback, so started runs here so that it
            // still runs once; a failure from it fails the fetch.
            if (!transfer.started) {
                if (auto ok = transfer.start(); !ok) return fail(ok.error());
            }
            return status;
        }
        if (status >= 200 && status < 300) return status;
        return fail(url + " answered HTTP " + std::to_string(status));
    }
}

}  // namespace reelkit::updater
