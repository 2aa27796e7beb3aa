/*
 * Decodes UTF-8 one sequence at a time with decode_one, which accepts only well-formed sequences
 * (no overlongs, surrogates or values past U+10FFFF) and otherwise reports the maximal invalid
 * subpart. Validation, lossy repair, trimming and lower-casing are all loops over it that advance
 * by the reported length. Lower-casing goes through a C.UTF-8 locale created once, with an
 * ASCII-only fallback when that locale cannot be made.
 */
#include "utils/text.h"

#include <locale.h>

#include <clocale>
#include <cwctype>

namespace reelkit {
namespace {

// U+FFFD in UTF-8, appended by utf8_lossy once per invalid subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
    char32_t code_point;
    std::size_t length;  // bytes consumed; for an invalid sequence, its maximal subpart
    bool valid;
};

bool in(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// Decodes the sequence starting at `pos` (which must be < bytes.size()).
Decoded decode_one(std::string_view bytes, std::size_t pos) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(pos);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    char32_t cp = 0;
    if (in(lead, 0xC2, 0xDF)) {
        need = 1;
        cp = lead & 0x1Fu;
    } else if (in(lead, 0xE0, 0xEF)) {
        need = 2;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) second_low = 0xA0;   // overlong
        if (lead == 0xED) second_high = 0x9F;  // surrogates
    } else if (in(lead, 0xF0, 0xF4)) {
        need = 3;
        cp = lead & 0x07u;
        if (lead == 0xF0) second_low = 0x90;   // overlong
        if (lead == 0xF4) second_high = 0x8F;  // beyond U+10FFFF
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence; one byte is consumed so
        // the caller moves on.
        return {0, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        const std::size_t i = pos + k;
        const unsigned char low = k == 1 ? second_low : 0x80;
        const unsigned char high = k == 1 ? second_high : 0xBF;
        // Stops at the first bad or missing byte and consumes only the bytes before it: E2 82 41
        // yields an invalid length of 2, so 41 starts the next sequence.
        if (i >= bytes.size() || !in(at(i), low, high)) return {0, k, false};
        cp = (cp << 6) | (at(i) & 0x3Fu);
    }
    return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Length of a valid white-space character that ends `text` exactly, or 0. All white-space
// characters are at most three bytes long.
std::size_t trailing_space_length(std::string_view text) {
    // Tries suffixes of one to three bytes, and the first that decodes as one valid character of
    // exactly that length decides. For a text ending E3 80 80 (U+3000), lengths 1 and 2 start on
    // continuation bytes and fail, and length 3 matches.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        const Decoded d = decode_one(text, text.size() - len);
        if (d.valid && d.length == len) return is_white_space(d.code_point) ? len : 0;
    }
    return 0;
}

// Yields (locale_t)0 when C.UTF-8 cannot be created; to_lower_unicode checks for that.
locale_t utf8_locale() {
    // Created once (thread-safe static initialisation) and kept for the process lifetime.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_one(bytes, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_one(bytes, pos);
        if (d.valid) {
            out.append(bytes.substr(pos, d.length));
        } else {
            out.append(kReplacement);
        }
        pos += d.length;
    }
    return out;
}

std::string_view trim_ws(std::string_view text) {
    while (!text.empty()) {
        const Decoded d = decode_one(text, 0);
        if (!d.valid || !is_white_space(d.code_point)) break;
        text.remove_prefix(d.length);
    }
    while (const std::size_t len = trailing_space_length(text)) text.remove_suffix(len);
    return text;
}

std::string to_lower_unicode(std::string_view utf8) {
    const locale_t loc = utf8_locale();
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Decoded d = decode_one(utf8, pos);
        if (!d.valid) {
            // Invalid bytes are copied unchanged, one whole maximal subpart at a time.
            out.append(utf8.substr(pos, d.length));
        } else if (d.code_point == 0x130) {
            // Capital I with dot above has no single-character lower case.
            out.append("i\xCC\x87");
        } else if (loc != static_cast<locale_t>(0)) {
            // towlower_l maps one code point to one, so lower-case forms that need several code
            // points are not produced here.
            const auto lower = towlower_l(static_cast<wint_t>(d.code_point), loc);
            append_utf8(out, static_cast<char32_t>(lower));
        } else if (d.code_point >= U'A' && d.code_point <= U'Z') {
            // Without the locale only A to Z are lowered; everything else is copied.
            out += static_cast<char>(d.code_point - U'A' + U'a');
        } else {
            out.append(utf8.substr(pos, d.length));
        }
        pos += d.length;
    }
    return out;
}

}  // namespace reelkit
