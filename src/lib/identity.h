/*
 * Compile-time constants for the product name, version, bundle identifier, package and main
 * window. kVersion takes its text from the REELKIT_VERSION macro, which the build must define.
 */
#pragma once
// The application's compiled-in identity.
#include <string_view>

namespace reelkit::identity {

inline constexpr std::string_view kProductName = "reelkit";
inline constexpr std::string_view kVersion = REELKIT_VERSION;
inline constexpr std::string_view kBundleIdentifier = "com.quorvane.reelkit";
inline constexpr std::string_view kPackageName = "reelkit";
inline constexpr std::string_view kMinimumMacosVersion = "10.13";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "reelkit";
inline constexpr int kMainWindowWidth = 1200;
inline constexpr int kMainWindowHeight = 800;

}  // namespace reelkit::identity
