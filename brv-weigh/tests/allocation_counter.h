// Counting the allocations of this test program: every operator new passes through the counter
// that framing_sink_test.cpp puts in place, and the count moves only while a test switches
// counting on. Other threads' allocations count too, so a test counts while it runs alone.
//
//   brv_weigh::testing::AllocationCount count;   // counting from here
//   step();
//   EXPECT_EQ(count.stop(), 0u);
#pragma once

#include <atomic>
#include <cstddef>

namespace brv_weigh::testing {

extern std::atomic<bool> allocation_counting;
extern std::atomic<std::size_t> allocation_count;

class AllocationCount {
 public:
  AllocationCount() {
    allocation_count = 0;
    allocation_counting = true;
  }
  ~AllocationCount() { allocation_counting = false; }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  // Stops counting and answers the allocations made since the start.
  std::size_t stop() {
    allocation_counting = false;
    return allocation_count.load();
  }
};

}  // namespace brv_weigh::testing
