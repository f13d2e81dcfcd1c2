#include "platform/random.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RandomBytes, FillsSmallBuffersDifferently) {
    std::array<std::byte, 32> first{};
    std::array<std::byte, 32> second{};
    ASSERT_TRUE(random_bytes(first).ok());
    ASSERT_TRUE(random_bytes(second).ok());
    EXPECT_NE(first, second);
    EXPECT_TRUE(random_bytes({}).ok());
}

TEST(RandomBytes, FillsABufferLargerThanOneCallDelivers) {
    // getrandom hands out at most 32 MiB - 1 bytes per call: the tail needs a second call.
    std::vector<std::byte> buffer((32u << 20) + 64);
    ASSERT_TRUE(random_bytes(buffer).ok());
    const auto tail = std::span(buffer).last(64);
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](std::byte b) { return b != std::byte{0}; }));
}

}  // namespace
}  // namespace platform
