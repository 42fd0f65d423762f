// Engines made, run and destroyed one after another, as an app that opens and closes its camera
// screen does: each one's pool must be gone with it.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "engine_fixture.h"
#include "sdk/TavlixMultiFace.h"

namespace tavlix::testing {
namespace {

int ThreadCount() {
  int count = 0;
  for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it) ++count;
  return count;
}

// The thread count once it has fallen to `expected`, or after a second: a joined thread may
// linger in the listing for a moment after it ended.
int ThreadCountSettlingAt(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int count = ThreadCount();
  while (count > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadCount();
  }
  return count;
}

TEST_F(EngineTest, EnginesDestroyedOneAfterAnotherLeaveNoThreadBehind) {
  if (!boost::filesystem::is_directory("/proc/self/task")) GTEST_SKIP() << "no /proc/self/task";
  EngineData data;
  IntegrationLayerParams params = data.Params();
  params.num_threads = 0;  // the most threads the engine would choose
  const Patch face{{100, 80, 40, 40}, 200};
  const auto cycle = [&](int* pool_threads) {
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(params));
    if (pool_threads != nullptr) *pool_threads = engine.GetThreadPoolSize();
    for (int frame = 0; frame < 5; ++frame) {
      ASSERT_TRUE(Show(engine, 1.0f + 0.04f * static_cast<float>(frame), {face}));
    }
  };
  // Whatever the libraries start once for the process starts here.
  const int at_start = ThreadCount();
  cycle(nullptr);
  const int before = ThreadCountSettlingAt(at_start);

  int pool_threads = 0;
  for (int i = 0; i < 20; ++i) cycle(&pool_threads);
  EXPECT_GE(pool_threads, 1);
  EXPECT_EQ(ThreadCountSettlingAt(before), before);
}

}  // namespace
}  // namespace tavlix::testing
