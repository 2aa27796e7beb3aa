/*
 * Checks the helpers that turn a source path and a file-name pattern into an output path. They
 * split a name into stem and extension, clean one name part, expand placeholder pairs in order,
 * build the final path and find the next free numbered name. The splitters look only at the last
 * path element. build_output_path combines expansion, cleaning and the extension.
 * next_free_output_path probes the file system, so its tests use a real temporary directory.
 */
#include "utils/naming.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "lib/supported_inputs.h"

namespace reelkit {
namespace fs = std::filesystem;
namespace {

// The failure text, or empty on success.
template <class T>
std::string error_text(const Result<T>& result) {
    return result ? std::string() : result.error();
}

// path_extension_raw keeps case and gives nothing when the last element has no dot or starts with
// its only dot; it gives an empty string when the name ends in a dot. A dot in a folder name never
// counts, and "..", "." or a trailing slash give neither stem nor extension. input_extension
// lower-cases, gives empty when there is none, and also gives empty for the "clip.\xFFmp4" case.
TEST(NamingPathParts, StemAndExtensionFollowTheLastDotOfTheFileName) {
    struct Case {
        std::string path;
        std::optional<std::string> extension;
        std::optional<std::string> stem;
        std::string input_ext;
        bool supported;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"Clip.MOV", "MOV", "Clip", "mov", true},
        {"/videos/clip.mkv", "mkv", "clip", "mkv", false},
        {"/videos/clip", none, "clip", "", false},
        {"/videos.d/clip", none, "clip", "", false},
        {"/videos/.mp4", none, ".mp4", "", false},
        {"show.tar.ts", "ts", "show.tar", "ts", true},
        {"CLIP.M2TS", "M2TS", "CLIP", "m2ts", true},
        {"\xC3\x89T\xC3\x89.MP\xC3\x8F", "MP\xC3\x8F", "\xC3\x89T\xC3\x89", "mp\xC3\xAF", false},
        {"name.", "", "name", "", false},
        {"...", "", "..", "", false},
        {"/videos/..", none, none, "", false},
        {"/videos/.", none, none, "", false},
        {"/videos/", none, none, "", false},
        {"clip.\xFFmp4", "\xFFmp4", "clip", "", false},
        {"\xFF.mp4", "mp4", "\xFF", "mp4", true},
    };
    for (const auto& c : cases) {
        // Labels every failure in the loop with the path being checked.
        SCOPED_TRACE(testing::PrintToString(c.path));
        EXPECT_EQ(path_extension_raw(c.path), c.extension);
        EXPECT_EQ(file_stem(c.path), c.stem);
        EXPECT_EQ(input_extension(c.path), c.input_ext);
        EXPECT_EQ(is_supported_input_ext(input_extension(c.path)), c.supported);
    }
}

TEST(NamingSanitize, ReplacesTheNineCharactersAndTrims) {
    EXPECT_EQ(sanitize_filename_component("a\"b*c/d:e<f>g?h\\i|j"), "a-b-c-d-e-f-g-h-i-j");
    // Whitespace is trimmed only at the ends: the bytes around "x  y" go, while the inner double
    // space stays.
    EXPECT_EQ(sanitize_filename_component("\xE3\x80\x80 x  y\xC2\xA0 \t"), "x  y");
    EXPECT_EQ(sanitize_filename_component("  "), "");
    EXPECT_EQ(sanitize_filename_component(""), "");
    // Dots, percent signs, braces, a control byte and bytes outside ASCII all pass through
    // unchanged.
    const std::string survivors = ".hidden 100% \xF0\x9F\x8E\xAC caf\xC3\xA9\x01{x}";
    EXPECT_EQ(sanitize_filename_component(survivors), survivors);
}

TEST(NamingExpand, ReplacesPairsInOrderAndLeavesOtherBracesAlone) {
    // Only the exact key of a pair is replaced, at every occurrence; "{foo}" and the unclosed "{a"
    // stay.
    EXPECT_EQ(expand_pattern("{a}-{a}{foo}{a", {{"{a}", "1"}}), "1-1{foo}{a");
    // A value inserted by an earlier pair is searched by the later ones...
    EXPECT_EQ(expand_pattern("{moment_name}",
                             cut_moment_placeholders("s", "{moment_number}", 7, "b", "e")),
              "7");
    // ...but not by its own pair again.
    EXPECT_EQ(expand_pattern("{a}", {{"{a}", "{a}{a}"}}), "{a}{a}");
    EXPECT_EQ(expand_pattern("", {{"{a}", "1"}}), "");
}

// The moment name is trimmed ("  Goal  " becomes Goal) and the number becomes decimal text. The
// cut list also carries the three convert keys, filled with the video name and the moment bounds,
// so convert-style patterns work for cuts too.
TEST(NamingPlaceholders, CutAndConvertPairsInExpansionOrder) {
    const PlaceholderValues cut =
        cut_moment_placeholders("clip", "  Goal  ", 3, "24-01-01_00-00", "24-01-01_00-01");
    const PlaceholderValues expected_cut = {
        {"{original_video_name}", "clip"},
        {"{moment_name}", "Goal"},
        {"{moment_number}", "3"},
        {"{moment_start}", "24-01-01_00-00"},
        {"{moment_end}", "24-01-01_00-01"},
        {"{original_name}", "clip"},
        {"{datetime_start}", "24-01-01_00-00"},
        {"{datetime_end}", "24-01-01_00-01"},
    };
    EXPECT_EQ(cut, expected_cut);
    const PlaceholderValues expected_convert = {
        {"{original_name}", "Holiday"}, {"{datetime_start}", "s"}, {"{datetime_end}", "e"}};
    EXPECT_EQ(convert_placeholders("Holiday", "s", "e"), expected_convert);
}

TEST(NamingOutputPath, ExpandsCleansAndAddsTheExtension) {
    const fs::path folder = "/out";
    const auto cut = cut_moment_placeholders("src", "  Goal: 2/1  ", 3, "a", "b");
    // "  Goal: 2/1  " is trimmed and ':' and '/' become dashes, which gives "Goal- 2-1" after
    // "3-".
    EXPECT_EQ(build_output_path(folder, "{moment_number}-{moment_name}", cut, "mp4"),
              fs::path("/out/3-Goal- 2-1.mp4"));

    const auto convert = convert_placeholders("Holiday", "24-03-07_09-05", "24-03-07_09-35");
    EXPECT_EQ(build_output_path(folder, "{original_name}", convert, "mp4"),
              fs::path("/out/Holiday.mp4"));
    // A placeholder that the convert list lacks stays as written in the file name.
    EXPECT_EQ(build_output_path(folder, "{original_name} {moment_name}", convert, "mov"),
              fs::path("/out/Holiday {moment_name}.mov"));
    EXPECT_EQ(build_output_path(folder, "{datetime_start}_{datetime_end}", convert, "avi"),
              fs::path("/out/24-03-07_09-05_24-03-07_09-35.avi"));

    // An empty or blank pattern leaves only the dot and the extension.
    EXPECT_EQ(build_output_path(folder, "", cut, "mp4"), fs::path("/out/.mp4"));
    EXPECT_EQ(build_output_path(folder, "   ", cut, "mp4"), fs::path("/out/.mp4"));
    // The slash becomes a dash, so "../" turns into "..-" and stays part of the file name inside
    // the folder.
    EXPECT_EQ(build_output_path(folder, "../{moment_name}", cut, "mp4").filename(),
              fs::path("..-Goal- 2-1.mp4"));
}

class NamingFreePath : public testing::Test {
  protected:
    void SetUp() override {
        // The process id plus a steady-clock count gives each run its own directory; TearDown
        // removes it and ignores errors.
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir_ = fs::temp_directory_path() /
               ("reelkit-naming-" + std::to_string(getpid()) + "-" + std::to_string(stamp));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path touch(const std::string& name) const {
        const fs::path path = dir_ / name;
        // Opening and dropping the stream creates an empty file.
        std::ofstream{path};
        return path;
    }
    fs::path dir_;
};

TEST_F(NamingFreePath, NumbersTakenNames) {
    // A free path comes back unchanged. A taken one gets _2 and then _3 before the extension,
    // while a name that already ends in _2 gets a further suffix.
    EXPECT_EQ(next_free_output_path(dir_ / "clip.mp4"), dir_ / "clip.mp4");
    const fs::path clip = touch("clip.mp4");
    EXPECT_EQ(next_free_output_path(clip), dir_ / "clip_2.mp4");
    const fs::path clip2 = touch("clip_2.mp4");
    EXPECT_EQ(next_free_output_path(clip), dir_ / "clip_3.mp4");
    EXPECT_EQ(next_free_output_path(clip2), dir_ / "clip_2_2.mp4");

    // ".mp4" has no extension by the rules above, so the suffix goes at the very end. The
    // "\xFF.mp4" case falls back to "output", and the name whose extension is "\xFF" loses that
    // extension.
    EXPECT_EQ(next_free_output_path(touch(".mp4")), dir_ / ".mp4_2");
    EXPECT_EQ(next_free_output_path(touch("\xFF.mp4")), dir_ / "output_2.mp4");
    EXPECT_EQ(next_free_output_path(touch("a.\xFF")), dir_ / "a_2");

    // A directory takes the name just as a file does.
    fs::create_directory(dir_ / "folder.mov");
    EXPECT_EQ(next_free_output_path(dir_ / "folder.mov"), dir_ / "folder_2.mov");
}

TEST_F(NamingFreePath, DanglingLinkCountsAsFree) {
    fs::create_symlink(dir_ / "missing", dir_ / "link.mp4");
    // A link whose target is missing does not make its name taken.
    EXPECT_EQ(next_free_output_path(dir_ / "link.mp4"), dir_ / "link.mp4");
}

TEST_F(NamingFreePath, FailsWhenEveryCandidateIsTaken) {
    const fs::path clip = touch("clip.mp4");
    // Fills every numbered candidate from _2 to _9998, leaving _9999 as the last free one.
    for (int n = 2; n <= 9998; ++n) touch("clip_" + std::to_string(n) + ".mp4");
    EXPECT_EQ(next_free_output_path(clip), dir_ / "clip_9999.mp4");
    touch("clip_9999.mp4");
    // Once _9999 is taken too, the call fails with a message naming the original path.
    EXPECT_EQ(error_text(next_free_output_path(clip)), "No free file name for " + clip.string());
}

}  // namespace
}  // namespace reelkit
