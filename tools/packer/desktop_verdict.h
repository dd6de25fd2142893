#pragma once

// `corva_pack verify`: what a desktop running a packed launcher makes of a release file,
// decided with the launcher's own reader, verifier and rules (download/release.h,
// download/release_state.h), so that a wrong key, a retired key or an older serial shows
// on the admin's machine before the upload instead of on every desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/release.h"

namespace corva::packer {

// A release file desktops may have taken before the one checked (the one published now),
// with its name as the admin gave it.
struct EarlierRelease {
  std::string shownPath;
  std::string text;
};

// The settings of the packed launcher that decide: UpdateUrl and PackagePublicKey, UTF-8.
struct LauncherKeys {
  std::string updateUrl;
  std::string publicKeys;
};

struct DesktopVerdict {
  std::optional<TRelease> taken;  // the release, when a desktop takes it
  std::string signer;             // the key it verified with, when taken
  std::string packageUrl;         // where a desktop fetches its package, when taken
  std::string refusal;            // why a desktop refuses it, otherwise
};

// What a desktop that may have taken `earlier` (in the order published) does with
// `release`. Throws PackError for an earlier file the launcher does not verify: no
// desktop took it.
DesktopVerdict JudgeAsDesktop(const LauncherKeys& launcher, std::string_view release,
                              const std::vector<EarlierRelease>& earlier);

// What a downloaded package must be for a desktop to install it: its size and SHA-256 and
// its program's SHA-256 as the release names them; why not, or nothing when it is.
std::optional<std::string> PackageMismatch(const TRelease& release, std::uint64_t size, const std::string& sha256,
                                           const std::string& programSha256);

}  // namespace corva::packer
