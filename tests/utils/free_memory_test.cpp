// Handing freed memory back to the system after work on short-lived threads. How much comes
// back is a figure of the allocator (bench/running measures it); here: it runs after such work
// and reads the process's resident size around it.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "utils/free_memory.h"

namespace {

TEST(FreeMemory, RunsAfterWorkOnAnotherThreadAndReadsTheResidentSize) {
  std::thread([] {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 2000; ++i) blocks.push_back(std::make_unique<char[]>(4096));
  }).join();
  const auto released = orvak::utils::release_free_memory();
  EXPECT_GT(released.resident_before_kib, 0);
  EXPECT_GT(released.resident_after_kib, 0);
}

}  // namespace
