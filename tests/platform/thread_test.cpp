#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace corva::test {
namespace {

using namespace std::chrono_literals;

TEST(RunWithin, SaysWhetherTheWorkEndedInTimeAndLeavesTheRestToItsThread) {
  const std::shared_ptr<std::atomic<int>> answer(new std::atomic<int>(0));
  EXPECT_TRUE(RunWithin([answer] { answer->store(7); }, 10s));
  EXPECT_EQ(answer->load(), 7);

  // Work that is still running at the limit: the wait ends, the work goes on with what it
  // owns and ends once it is let go.
  const std::shared_ptr<std::atomic<bool>> release(new std::atomic<bool>(false));
  const std::shared_ptr<std::atomic<bool>> ended(new std::atomic<bool>(false));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunWithin(
      [release, ended] {
        while (!release->load()) {
        }
        ended->store(true);
      },
      50ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(ended->load());
  release->store(true);
  while (!ended->load()) {
  }
}

}  // namespace
}  // namespace corva::test
