/*
 * Splits an Accept-Encoding value into comma-separated entries, each a coding with optional
 * parameters. A q parameter of zero marks its entry as refusing that coding. accepts_encoding lets
 * an entry naming the coding outrank a "*" entry, and among entries of the same kind the last one
 * wins.
 */
#include "desktop/accept_encoding.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace reelkit::desktop {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool same_token(std::string_view a, std::string_view b) {
    // Case-insensitive, but the lengths must match: "BR" equals "br", while "br " does not.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A qvalue is 0 when every digit is 0 ("0", "0.", "0.000"); anything unreadable counts as
// accepted, as a client that names a coding means to take it.
bool is_zero_q(std::string_view value) {
    value = trim(value);
    // "0.5" passes this test but fails all_of on the 5, so it counts as accepted; "1" fails here.
    if (value.empty() || value.front() != '0') return false;
    return std::ranges::all_of(value, [](char c) { return c == '0' || c == '.'; });
}

struct Entry {
    std::string_view coding;
    bool refused = false;
};

// One comma-separated element: "br", "br;q=0.5", "gzip ; q=0".
Entry parse_entry(std::string_view element) {
    const auto semicolon = element.find(';');
    Entry entry{trim(element.substr(0, semicolon))};
    std::string_view params =
        semicolon == std::string_view::npos ? "" : element.substr(semicolon + 1);
    while (!params.empty()) {
        const auto next = params.find(';');
        const auto param = trim(params.substr(0, next));
        params = next == std::string_view::npos ? "" : params.substr(next + 1);
        const auto equals = param.find('=');
        if (equals != std::string_view::npos && same_token(trim(param.substr(0, equals)), "q")) {
            // When q appears more than once, the last one decides.
            entry.refused = is_zero_q(param.substr(equals + 1));
        }
    }
    return entry;
}

}  // namespace

bool accepts_encoding(std::string_view header, std::string_view coding) {
    std::optional<bool> named;
    std::optional<bool> wildcard;
    while (!header.empty()) {
        const auto comma = header.find(',');
        const Entry entry = parse_entry(header.substr(0, comma));
        header = comma == std::string_view::npos ? "" : header.substr(comma + 1);
        if (same_token(entry.coding, coding)) {
            // Later entries overwrite earlier ones, so "br;q=0, br" accepts br.
            named = !entry.refused;
        } else if (entry.coding == "*") {
            wildcard = !entry.refused;
        }
    }
    // With no entry naming the coding and no "*", the answer is false; an empty header gives the
    // same.
    return named.value_or(wildcard.value_or(false));
}

}  // namespace reelkit::desktop
