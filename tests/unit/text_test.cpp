/*
 * Table tests for the UTF-8 helpers and the input-extension checks. utf8_lossy and is_valid_utf8
 * are checked against each other on every input, trim_ws on Unicode white space at both ends, and
 * to_lower_unicode on non-ASCII letters and on invalid bytes, which it must keep. The extension
 * checks must match exactly, with no case folding and no trimming.
 */
#include "utils/text.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/supported_inputs.h"
#include "utils/encode_plan.h"

namespace reelkit {
namespace {

// The three-byte UTF-8 encoding of U+FFFD, which utf8_lossy puts in place of each maximal invalid
// subpart.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(TextUtf8, ValidityAndLossyDecodingUseMaximalSubparts) {
    struct Case {
        std::string input;
        std::string lossy;
    };
    // A valid prefix cut short, like F1 80 80 before z, becomes one replacement character, while
    // each byte that can never begin a valid sequence becomes one on its own. So E0 80 AF gives
    // three, because E0 cannot be followed by 80.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        {"Hello \xF0\x90\x80World", "Hello " + kFffd + "World"},  // truncated 4-byte char
        {"\xE2\x82", kFffd},                                      // truncated at the end
        {"a\xF1\x80\x80z", "a" + kFffd + "z"},
        {"\xFF", kFffd},
        {"\x80\xBF", kFffd + kFffd},                          // stray continuation bytes
        {"\xC0\xAF", kFffd + kFffd},                          // overlong lead never valid
        {"\xE0\x80\xAF", kFffd + kFffd + kFffd},              // overlong 3-byte form
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},             // U+10FFFF itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(utf8_lossy(c.input), c.lossy);
        // Valid input must come out of lossy decoding unchanged and invalid input must not, so
        // both functions share a single definition of validity.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.lossy);
    }
}

TEST(TextTrim, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
    struct Case {
        std::string input;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\xE3\x80\x80 a b \xC2\xA0\xE2\x80\xA9", "a b"},            // U+3000 ... U+00A0 U+2029
        {"\xC2\x85x\xE1\x9A\x80", "x"},                              // U+0085, U+1680
        {"\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+2000, U+200A ...
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not space
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // BOM is not space
        {" \xA0x\xC2 ", "\xA0x\xC2"},  // lone bytes of U+00A0 are not space
        {" \xFF \xE2\x80\x80", "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(trim_ws(c.input), c.trimmed);
    }
}

TEST(TextLower, LowerCasesBeyondAsciiAndKeepsInvalidBytes) {
    EXPECT_EQ(to_lower_unicode("MOV"), "mov");
    EXPECT_EQ(to_lower_unicode("M2Ts"), "m2ts");
    EXPECT_EQ(to_lower_unicode("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    EXPECT_EQ(to_lower_unicode("\xCE\x91\xCE\x92"), "\xCE\xB1\xCE\xB2");    // ΑΒ
    EXPECT_EQ(to_lower_unicode("\xD0\x96"), "\xD0\xB6");                    // Ж
    // The output is one byte longer than the input: the two-byte capital becomes i plus a two-byte
    // combining mark, so lowering may change the length.
    EXPECT_EQ(to_lower_unicode("\xC4\xB0X"), "i\xCC\x87x");                 // İ
    EXPECT_EQ(to_lower_unicode("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");    // emoji
    // Invalid bytes pass through untouched while the ASCII letters between them are still lowered.
    EXPECT_EQ(to_lower_unicode("\xFFMP\xE2\x82"), "\xFFmp\xE2\x82");
}

TEST(SupportedInputs, MatchesTheNineExtensionsExactly) {
    for (const char* ext : {"mp4", "mov", "avi", "mts", "mpg", "flv", "m2ts", "mpeg", "ts"}) {
        EXPECT_TRUE(is_supported_input_ext(ext)) << ext;
    }
    // Case, surrounding spaces and a dotted suffix all fail, so callers have to lower-case and
    // split off the extension themselves.
    for (const char* ext : {"MP4", "mkv", "", " mp4", "mp4 ", "m4v", "webm", "tar.ts"}) {
        EXPECT_FALSE(is_supported_input_ext(ext)) << ext;
    }
    for (const char* ext : {"ts", "mts", "m2ts"}) EXPECT_TRUE(is_transport_stream_ext(ext));
    // mpeg is supported but is not a transport stream, and uppercase TS fails here as well.
    for (const char* ext : {"mp4", "mpeg", "TS", ""}) EXPECT_FALSE(is_transport_stream_ext(ext));
}

}  // namespace
}  // namespace reelkit
