/*
 * Tests the physical core count. physical_cores takes a CPU list and a map of each CPU's sibling
 * list, read_core_siblings fills that map from a topology tree, and the affinity functions are
 * checked against the calling thread's mask. As the cases expect, CPUs sharing a sibling list
 * count once, a CPU with no known list counts as its own core, and an empty mask still gives one.
 */
#include "platform/cpu_cores.hpp"

#include <algorithm>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/scoped_affinity.hpp"
#include "test_support/temp_dir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct CoresCase {
    const char* name;
    std::vector<unsigned> cpus;
    CoreSiblings siblings;
    std::size_t expected;
};

// Each CPU is its own only sibling, so every CPU is a separate core.
CoreSiblings one_cpu_per_core(unsigned count) {
    CoreSiblings siblings;
    for (unsigned cpu = 0; cpu < count; ++cpu) siblings.emplace(cpu, std::to_string(cpu));
    return siblings;
}

// Eight CPUs on four cores, as Linux numbers them: cpu N and cpu N + 4 share a core.
const CoreSiblings SMT_PAIRS = {{0, "0,4"}, {1, "1,5"}, {2, "2,6"}, {3, "3,7"},
                                {4, "0,4"}, {5, "1,5"}, {6, "2,6"}, {7, "3,7"}};

TEST(PhysicalCores, CountsEachCoreOfTheMaskOnce) {
    const CoresCase cases[] = {
        {"all cores", {0, 1, 2, 3, 4, 5, 6, 7}, one_cpu_per_core(8), 8},
        {"restricted mask", {2, 5, 6}, one_cpu_per_core(8), 3},
        {"SMT siblings once", {0, 1, 2, 3, 4, 5, 6, 7}, SMT_PAIRS, 4},
        {"one sibling of each pair", {0, 5}, SMT_PAIRS, 2},
        {"both siblings of one core", {1, 5}, SMT_PAIRS, 1},
        {"siblings as a range", {0, 1, 2, 3}, {{0, "0-1"}, {1, "0-1"}, {2, "2-3"}, {3, "2-3"}}, 2},
        {"unreadable topology", {0, 1, 2, 3, 4, 5}, {}, 6},
        {"topology of some CPUs unreadable", {0, 4, 9}, SMT_PAIRS, 2},
        {"a CPU listed twice", {3, 3, 7}, SMT_PAIRS, 1},
        {"empty mask", {}, SMT_PAIRS, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(physical_cores(c.cpus, c.siblings), c.expected);
    }
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(PhysicalCores, ReadsTheSiblingListsOfTheAskedCpus) {
    test_support::TempDir root;
    write_file(root / "cpu0/topology/thread_siblings_list", "0,4\n");
    write_file(root / "cpu4/topology/thread_siblings_list", "0,4\n");
    write_file(root / "cpu1/topology/thread_siblings_list", "1,5\n");
    write_file(root / "cpu5/topology/thread_siblings_list", "1,5\n");
    fs::create_directories(root / "cpu2/topology");                      // no list
    fs::create_directories(root / "cpu3/topology/thread_siblings_list");  // a folder
    write_file(root / "cpu6/topology/thread_siblings_list", "");

    // CPU 8 has no folder, and CPUs 2, 3 and 6 have a missing list, a folder or an empty list; all
    // of these are left out of the map.
    const std::vector<unsigned> cpus = {0, 2, 3, 4, 5, 6, 8};
    const auto siblings = read_core_siblings(root.path(), cpus);
    EXPECT_EQ(siblings, (CoreSiblings{{0, "0,4"}, {4, "0,4"}, {5, "1,5"}}));
    // Cores 0 and 1, plus four CPUs whose core is unknown.
    EXPECT_EQ(physical_cores(cpus, siblings), 6u);
}

TEST(PhysicalCores, FollowTheCallingThreadsAffinity) {
    const auto all = allowed_cpus();
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    {
        const std::vector<unsigned> last = {all.back()};
        // Restricts the calling thread to the last allowed CPU until the scope ends; the full mask
        // is checked again afterwards.
        const test_support::ScopedAffinity one(last);
        EXPECT_EQ(allowed_cpus(), last);
        EXPECT_EQ(physical_cores_available(), 1u);
    }
    EXPECT_EQ(allowed_cpus(), all);
    EXPECT_GE(physical_cores_available(), 1u);
    EXPECT_LE(physical_cores_available(), all.size());
}

}  // namespace
}  // namespace platform
