#include "download/rollout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corva {
namespace {

constexpr char kPackage[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kOtherPackage[] = "bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6";
constexpr int kMachines = 10000;

std::string MachineGuid(int i) {
  // The form Windows writes, one for each machine of the fleet.
  char text[40];
  std::snprintf(text, sizeof text, "%08x-3f2a-4c1d-9e7b-%012x", 0x5eed0000u + static_cast<unsigned>(i),
                static_cast<unsigned>(i) * 2654435761u);
  return text;
}

std::vector<unsigned> BucketsOf(const char* package) {
  std::vector<unsigned> buckets;
  for (int i = 0; i < kMachines; ++i) buckets.push_back(RolloutBucket(MachineGuid(i), package));
  return buckets;
}

TEST(Rollout, TakesThePercentageOfMachinesWithinOneAndAHalfPoints) {
  for (const char* package : {kPackage, kOtherPackage}) {
    const std::vector<unsigned> buckets = BucketsOf(package);
    for (const unsigned percent : {0u, 1u, 5u, 10u, 25u, 50u, 90u, 100u}) {
      SCOPED_TRACE(std::to_string(percent) + "% of " + package);
      int in = 0;
      for (const unsigned bucket : buckets) in += bucket < percent ? 1 : 0;
      EXPECT_NEAR(100.0 * in / kMachines, percent, 1.5);
    }
  }
}

TEST(Rollout, TakesAMachineWhoseBucketIsBelowThePercentage) {
  const std::vector<unsigned> buckets = BucketsOf(kPackage);
  for (int i = 0; i < 100; ++i) {
    for (const unsigned percent : {0u, 10u, 50u, 100u})
      EXPECT_EQ(InRollout(MachineGuid(i), kPackage, percent), buckets[i] < percent) << i << " at " << percent;
  }
}

TEST(Rollout, TheBucketDependsOnThePackage) {
  const std::vector<unsigned> one = BucketsOf(kPackage), other = BucketsOf(kOtherPackage);
  int same = 0;
  for (int i = 0; i < kMachines; ++i) same += one[i] == other[i] ? 1 : 0;
  EXPECT_LT(same, kMachines / 50);  // about 1 in 100 by chance
}

TEST(Rollout, AnAssignedBucketTakesTheHashsPlace) {
  const struct {
    unsigned bucket;
    unsigned percent;
    bool in;
  } cases[] = {
      {0, 1, true}, {0, 0, false}, {0, 99, true}, {99, 99, false}, {99, 100, true}, {98, 99, true}, {50, 50, false},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(InRollout(MachineGuid(i), kPackage, c.percent, c.bucket), c.in)
          << "bucket " << c.bucket << " at " << c.percent << "%, machine " << i;
  }
}

}  // namespace
}  // namespace corva
