/*
 * ScopedAffinity records the CPUs allowed at construction and pins the calling thread to the given
 * CPUs. Its destructor restores the recorded set. Both directions go through set_affinity, which
 * aborts on any failure.
 */
#include "test_support/scoped_affinity.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sched.h>

#include "platform/cpu_cores.hpp"

namespace test_support {
namespace {

struct CpuSetFree {
    void operator()(cpu_set_t* set) const noexcept { CPU_FREE(set); }
};

// A test that believes it runs restricted when it does not would check nothing: failing is fatal.
void set_affinity(std::span<const unsigned> cpus) {
    // The dynamic set is sized to the highest listed CPU plus one, so {0, 3} allocates room for 4.
    // An empty span yields a set with no CPU marked.
    const int count = cpus.empty() ? 1 : static_cast<int>(*std::max_element(cpus.begin(), cpus.end())) + 1;
    const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(count));
    if (!set) std::abort();
    const auto size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set.get());
    for (const unsigned cpu : cpus) CPU_SET_S(cpu, size, set.get());
    // A pid of 0 applies the mask to the calling thread.
    if (::sched_setaffinity(0, size, set.get()) != 0) {
        std::perror("sched_setaffinity");
        std::abort();
    }
}

}  // namespace

// saved_ is filled in the initializer list, before the restriction takes effect.
ScopedAffinity::ScopedAffinity(std::span<const unsigned> cpus) : saved_(platform::allowed_cpus()) {
    set_affinity(cpus);
}

ScopedAffinity::~ScopedAffinity() { set_affinity(saved_); }

}  // namespace test_support
