#pragma once

#include <span>
#include <vector>

namespace test_support {

// Restricts the calling thread to the given CPUs and restores its previous mask when destroyed.
// Threads it creates meanwhile inherit the restricted mask.
class ScopedAffinity {
public:
    explicit ScopedAffinity(std::span<const unsigned> cpus);
    ~ScopedAffinity();
    ScopedAffinity(const ScopedAffinity&) = delete;
    ScopedAffinity& operator=(const ScopedAffinity&) = delete;

private:
    std::vector<unsigned> saved_;
};

}  // namespace test_support
