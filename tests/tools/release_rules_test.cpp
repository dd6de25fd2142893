#include "release_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corva::test {
namespace {

using packer::ReleaseOrder;

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
const std::string kSigner(128, 'a');
const std::string kRetired(128, 'b');
const std::string kThird(128, 'c');

TRelease Replaced(std::uint64_t serial, std::vector<std::string> retired = {}) {
  TRelease release;
  release.serial = serial;
  release.retired = std::move(retired);
  return release;
}

// The refusal's text, or "" when there was none.
template <typename Call>
std::string Refusal(Call call) {
  try {
    call();
  } catch (const packer::PackError& error) {
    return error.what();
  }
  return "";
}

TEST(ChooseSerial, KeepsTheSiteInOrderAndNeverLocksItOut) {
  struct Case {
    const char* label;
    ReleaseOrder order;
    std::optional<TRelease> replaced;
    std::uint64_t serial;  // when taken
    const char* refusal;   // "" when taken
  };
  const Case cases[] = {
      {"the clock, with nothing replaced", {}, std::nullopt, kNow, ""},
      {"the clock, above the replaced file", {}, Replaced(kNow - 5), kNow, ""},
      {"the replaced file's plus one, in the same second", {}, Replaced(kNow), kNow + 1, ""},
      {"the replaced file's plus one, ahead of the clock", {}, Replaced(kNow + 99), kNow + 100, ""},
      {"after the last serial there is none", {}, Replaced(kLast), 0, "above which there is none"},
      {"asked, above the replaced file", {.serial = 8}, Replaced(7), 8, ""},
      {"asked, equal to the replaced file's", {.serial = 7}, Replaced(7), 0, "serial 7 is not above 7"},
      {"asked, below the replaced file's", {.serial = 6}, Replaced(7), 0, "serial 6 is not above 7"},
      {"asked, the last there is",
       {.serial = kLast, .serialFarAhead = true},
       std::nullopt,
       0,
       "leaves no greater serial"},
      {"asked, a year ahead",
       {.serial = kNow + packer::kMaxSerialAhead},
       std::nullopt,
       kNow + packer::kMaxSerialAhead,
       ""},
      {"asked, more than a year ahead",
       {.serial = kNow + packer::kMaxSerialAhead + 1},
       std::nullopt,
       0,
       "more than a year ahead of the clock"},
      {"asked far ahead, and meant", {.serial = kLast - 1, .serialFarAhead = true}, std::nullopt, kLast - 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::uint64_t serial = 0;
    const std::string refusal = Refusal([&] { serial = packer::ChooseSerial(c.order, c.replaced, kNow, "release"); });
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_EQ(refusal.empty(), std::string(c.refusal).empty()) << refusal;
    if (refusal.empty()) {
      EXPECT_EQ(serial, c.serial);
    }
  }
}

TEST(RetiredKeys, CarriesTheReplacedFilesAndRefusesARetiredSigner) {
  struct Case {
    const char* label;
    ReleaseOrder order;
    std::optional<TRelease> replaced;
    std::vector<std::string> retired;  // when taken
    const char* refusal;               // "" when taken
  };
  const Case cases[] = {
      {"nothing retired", {}, std::nullopt, {}, ""},
      {"carried over", {}, Replaced(1, {kRetired}), {kRetired}, ""},
      {"carried over, then one more", {.retire = {kThird}}, Replaced(1, {kRetired}), {kRetired, kThird}, ""},
      {"named again, kept once", {.retire = {kRetired}}, Replaced(1, {kRetired}), {kRetired}, ""},
      {"taken back", {.unretire = {kRetired}}, Replaced(1, {kRetired}), {}, ""},
      {"taken back without being retired",
       {.unretire = {kThird}},
       Replaced(1, {kRetired}),
       {},
       "does not retire: nothing to take back"},
      {"signed with a key the replaced file retired", {}, Replaced(1, {kSigner}), {}, "the key of --key was retired"},
      {"signed with a retired key taken back",
       {.unretire = {kSigner}},
       Replaced(1, {kSigner}),
       {},
       "the key of --key was retired"},
      {"retiring its own signer", {.retire = {kSigner}}, std::nullopt, {}, "--retire names the key that signs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> retired;
    const std::string refusal =
        Refusal([&] { retired = packer::RetiredKeys(c.order, c.replaced, kSigner, "release"); });
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_EQ(refusal.empty(), std::string(c.refusal).empty()) << refusal;
    if (refusal.empty()) {
      EXPECT_EQ(retired, c.retired);
    }
  }
}

}  // namespace
}  // namespace corva::test
