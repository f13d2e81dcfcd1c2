#include "read_budget.hpp"

namespace c2pa {
namespace {

// One read runs on one thread, start to end, so the innermost budget of the thread is the read's.
thread_local ReadBudget* innermost = nullptr;

}  // namespace

ReadBudget::ReadBudget(std::uint64_t units) : remaining_(units), enclosing_(innermost) { innermost = this; }

ReadBudget::~ReadBudget() { innermost = enclosing_; }

bool ReadBudget::take(std::uint64_t units) {
    bool paid = true;
    for (ReadBudget* b = innermost; b; b = b->enclosing_) {
        if (b->remaining_ >= units) continue;
        b->remaining_ = 0;  // spent for good: a smaller draw later must not succeed
        paid = false;
    }
    if (!paid) return false;
    for (ReadBudget* b = innermost; b; b = b->enclosing_) b->remaining_ -= units;
    return true;
}

}  // namespace c2pa
