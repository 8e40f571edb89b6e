// No exception reaches the host. This program's allocator is the library's too, so a test can make it throw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "support/host.h"

namespace {

// One flag per thread, so that only the allocations of the thread making the call fail.
thread_local bool out_of_memory = false;

// The flag is cleared before the result is returned, since the checks allocate too. `call` must
// not throw, or the flag would stay set.
template <typename Call>
auto without_memory(Call call) {
  out_of_memory = true;
  const auto result = call();
  out_of_memory = false;
  return result;
}

}  // namespace

[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return out_of_memory ? nullptr : std::malloc(size);
}
// Asks the form above, so the flag is tested in one place and all memory comes from `malloc`, as
// the `free` below requires.
[[gnu::noinline]] void* operator new(size_t size) {
  if (void* memory = operator new(size, std::nothrow)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace vx_test {
namespace {

TEST(OutOfMemory, IsAFailureThatTheHandleRecoversFrom) {
  Host host;
  const vx_sdk_config config = {host.pty.port().c_str(), 0, VX_SDK_HAND_AUTO, nullptr, host.param_dir.c_str()};
  EXPECT_EQ(without_memory([&] { return vx_sdk_create(&config); }), nullptr);
  EXPECT_EQ(without_memory([&] { return vx_sdk_probe_hand(config.port, 0); }), -1);

  ASSERT_TRUE(host.open());
  EXPECT_EQ(without_memory([&] { return vx_sdk_calib_start(host.glove(), 1); }), VX_SDK_FAILED);
  vx_sdk_device_info info;
  EXPECT_EQ(without_memory([&] { return vx_sdk_query_device_info(host.glove(), &info); }), VX_SDK_FAILED);
  vx_sdk_hand_frame frame;
  // The query that ran out of memory has cost the handle its connection, so the poll fails until a
  // query succeeds.
  EXPECT_EQ(vx_sdk_poll(host.glove(), &frame), VX_SDK_FAILED);

  ASSERT_EQ(vx_sdk_query_device_info(host.glove(), &info), VX_SDK_OK);
  host.watch(0.5);
  EXPECT_EQ(host.next_frame().status, VX_SDK_FRAME_NEW);
}

}  // namespace
}  // namespace vx_test
