/*
 * Checks HugePageAllocator inside a std::vector<float>. One test finds the vector's mapping in
 * /proc/self/smaps and expects the hg flag; it is skipped on kernels without transparent huge
 * pages. The other test checks that the contents survive reallocation and copying.
 */
#include "platform/huge_page_allocator.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

using HugeVector = std::vector<float, HugePageAllocator<float>>;

// The VmFlags line of the mapping in /proc/self/smaps that holds `address`.
std::optional<std::string> mapping_flags(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        // Header lines, read as begin-end in hex, set whether the field lines after them belong to
        // the wanted mapping. The dash check rejects fields like AnonHugePages:, whose leading A
        // parses as hex.
        if (std::istringstream range(line); range >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= wanted && wanted < end;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return std::nullopt;
}

TEST(HugePageAllocator, AsksForHugePagesForItsOwnMapping) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    HugeVector samples;
    samples.reserve(8u << 20);  // 32 MiB
    samples.insert(samples.end(), 1000, 0.5f);
    const auto flags = mapping_flags(samples.data());
    ASSERT_TRUE(flags.has_value());
    // The leading space makes hg match as a whole flag token.
    EXPECT_NE(flags->find(" hg"), std::string::npos) << *flags;
}

TEST(HugePageAllocator, HoldsWhatIsWrittenThroughGrowthAndCopies) {
    HugeVector samples;
    for (int i = 0; i < 300000; ++i) samples.push_back(static_cast<float>(i));  // grows several times
    const HugeVector copy = samples;
    ASSERT_EQ(copy.size(), 300000u);
    EXPECT_EQ(copy.front(), 0.0f);
    EXPECT_EQ(copy.back(), 299999.0f);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), copy.begin()));
}

}  // namespace
}  // namespace platform
