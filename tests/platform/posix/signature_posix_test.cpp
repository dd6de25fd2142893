/*
 * Runs IsP256PublicKey over one real key and three other 64-byte strings that are no points on the
 * curve; only the key may be taken.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/hex.h"
#include "platform/signature.h"

namespace corva {
namespace {

// A key corva_pack keygen printed.
constexpr char kKey[] =
    "5d1c49bad2a5ac3c117f574a2baced8388c6636850de667e274072bc98bf419d4e190563d9ce9675f1d38a02e45c291ee9dfeb11f8fa52d260"
    "4679b00f018116";

TEST(IsP256PublicKey, RefusesEveryPointOffTheCurve) {
  std::string otherY = *HexDecode(kKey);
  // The length stays 64, so a refusal here comes from the curve equation and not from a size
  // check.
  otherY.back() ^= 1;
  struct Case {
    const char* label;
    std::string key;
    bool taken;
  };
  const Case cases[] = {
      {"a key", *HexDecode(kKey), true},
      {"its Y changed by one bit", otherY, false},
      {"X and Y all 0xaa", std::string(64, '\xaa'), false},
      {"X and Y all ones", std::string(64, '\xff'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsP256PublicKey(c.key), c.taken);
  }
}

}  // namespace
}  // namespace corva
