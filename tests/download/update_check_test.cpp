/*
 * Checks how the update settings become one TUpdateCheck: a release key beats a pinned program,
 * which beats a plain package. ChooseUpdateCheck gets its values directly, then UpdateCheckOf
 * reads them from settings parsed out of JSON text and must reach the same choice. Digests the
 * chosen mode does not use come back empty, so results are compared whole.
 */
#include "download/update_check.h"

#include <gtest/gtest.h>

#include <string>

namespace corva {
namespace {

TEST(UpdateCheck, OnePrecedenceOverTheSettings) {
  // Each value repeats a letter of its own, so a digest or key copied into the wrong field fails
  // the comparison.
  const std::string url = "http://pkg.example/r", package(64, 'a'), program(64, 'b'), key(128, 'c');
  struct Case {
    const char* name;
    std::string packageSha256, programSha256, releaseKeys;
    TUpdateCheck check;
  };
  const Case cases[] = {
      {"nothing", "", "", "", {TCheckMode::kNone, url, "", "", ""}},
      {"a package digest", package, "", "", {TCheckMode::kNone, url, package, "", ""}},
      {"a pinned program", "", program, "", {TCheckMode::kPinnedProgram, url, "", program, ""}},
      {"a pinned program and its package",
       package,
       program,
       "",
       {TCheckMode::kPinnedProgram, url, package, program, ""}},
      {"a key", "", "", key, {TCheckMode::kSignedRelease, url, "", "", key}},
      // The release names its own package and program: the digests beside a key are ignored.
      {"a key and a pinned program", "", program, key, {TCheckMode::kSignedRelease, url, "", "", key}},
      {"a key and a package digest", package, "", key, {TCheckMode::kSignedRelease, url, "", "", key}},
      {"a key and both digests", package, program, key, {TCheckMode::kSignedRelease, url, "", "", key}},
      // Their form is the decision's to check.
      {"a pin that is no digest", "", "xyz", "", {TCheckMode::kPinnedProgram, url, "", "xyz", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseUpdateCheck(url, c.packageSha256, c.programSha256, c.releaseKeys), c.check);
  }
}

TEST(UpdateCheck, ReadsTheSettings) {
  const std::string key(128, 'c');
  const TSettings settings(ParseConfigText("{\"UpdateUrl\": \"http://pkg.example/r\", \"ProgramSha256\": \"" +
                                           std::string(64, 'b') + "\", \"PackagePublicKey\": \"" + key + "\"}"));
  // The JSON holds a pin of 64 b's as well as the key, and the key wins, so the expected program
  // digest is empty.
  EXPECT_EQ(UpdateCheckOf(settings), (TUpdateCheck{TCheckMode::kSignedRelease, "http://pkg.example/r", "", "", key}));
  EXPECT_EQ(UpdateCheckOf(TSettings()), TUpdateCheck{});
}

}  // namespace
}  // namespace corva
