#pragma once
// How many physical cores the calling thread may run on, for sizing a compute thread pool: SMT
// siblings share one core's execution units, so a second thread on them gains little.

#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Each CPU's SMT sibling list as the kernel writes it (thread_siblings_list, e.g. "0,4"): every CPU of
// one core has the same text. A CPU without an entry has an unreadable topology.
using CoreSiblings = std::map<unsigned, std::string>;

// The CPUs of the calling thread's affinity mask, in rising order; empty when it cannot be read.
std::vector<unsigned> allowed_cpus();

// The sibling lists of `cpus` under `cpu_root` (normally /sys/devices/system/cpu); a CPU whose list
// cannot be read is left out.
CoreSiblings read_core_siblings(const std::filesystem::path& cpu_root, std::span<const unsigned> cpus);

// The distinct cores among `cpus`: CPUs with the same sibling list count once, a CPU without one
// counts as a core of its own. At least 1.
std::size_t physical_cores(std::span<const unsigned> cpus, const CoreSiblings& siblings);

// physical_cores over the calling thread's affinity mask and the system's CPU topology.
std::size_t physical_cores_available();

}  // namespace platform
