/*
 * Counts the physical cores this process may run on. allowed_cpus reads the affinity mask, and
 * read_core_siblings loads each allowed CPU's thread-siblings list from sysfs. physical_cores then
 * counts the distinct lists, so hyperthreads sharing one core count once. physical_cores_available
 * chains the three against /sys/devices/system/cpu.
 */
#include "platform/cpu_cores.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sched.h>
#include <set>

#include "platform/read_file.hpp"

namespace platform {
namespace {

struct CpuSetFree {
    void operator()(cpu_set_t* set) const noexcept { CPU_FREE(set); }
};

// A machine may have more CPUs than a fixed cpu_set_t holds: the mask grows until the kernel's fits.
constexpr std::size_t FIRST_MASK_CPUS = CPU_SETSIZE;
// The mask starts at CPU_SETSIZE and doubles each round up to 2^20 CPUs, so there is a bounded
// number of attempts.
constexpr std::size_t LAST_MASK_CPUS = std::size_t{1} << 20;

}  // namespace

std::vector<unsigned> allowed_cpus() {
    for (std::size_t count = FIRST_MASK_CPUS; count <= LAST_MASK_CPUS; count *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(static_cast<int>(count)));
        if (!set) return {};
        const auto size = CPU_ALLOC_SIZE(static_cast<int>(count));
        CPU_ZERO_S(size, set.get());
        if (::sched_getaffinity(0, size, set.get()) != 0) {
            // EINVAL means the kernel's mask is larger than this buffer, so the loop retries at
            // twice the size; any other error gives an empty list.
            if (errno == EINVAL) continue;
            return {};
        }
        std::vector<unsigned> cpus;
        for (std::size_t cpu = 0; cpu < count; ++cpu)
            if (CPU_ISSET_S(cpu, size, set.get())) cpus.push_back(static_cast<unsigned>(cpu));
        return cpus;
    }
    // An empty list here (no size fitted, or allocation failed) still makes physical_cores answer
    // 1.
    return {};
}

CoreSiblings read_core_siblings(const std::filesystem::path& cpu_root, std::span<const unsigned> cpus) {
    CoreSiblings siblings;
    for (const unsigned cpu : cpus) {
        auto text = read_regular_file(cpu_root / ("cpu" + std::to_string(cpu)) / "topology" / "thread_siblings_list");
        if (!text) continue;
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
        if (!text->empty()) siblings.emplace(cpu, std::move(*text));
    }
    return siblings;
}

std::size_t physical_cores(std::span<const unsigned> cpus, const CoreSiblings& siblings) {
    std::set<std::string> cores;
    std::size_t unknown = 0;
    // The set drops duplicate CPUs. Example: CPUs 0,1,4,5 with 0→"0,4", 4→"0,4", 1→"1,5" and 5
    // unread gives cores {"0,4","1,5"} plus 1 unknown, so 3.
    for (const unsigned cpu : std::set<unsigned>(cpus.begin(), cpus.end())) {
        const auto found = siblings.find(cpu);
        if (found == siblings.end())
            ++unknown;
        else
            cores.insert(found->second);
    }
    // Never below 1, even for an empty CPU list.
    return std::max<std::size_t>(1, cores.size() + unknown);
}

std::size_t physical_cores_available() {
    const auto cpus = allowed_cpus();
    return physical_cores(cpus, read_core_siblings("/sys/devices/system/cpu", cpus));
}

}  // namespace platform
