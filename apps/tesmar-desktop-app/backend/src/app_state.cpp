/*
 * Implements CancelSlot. Each method holds the slot's mutex for its whole body, so replacing,
 * occupying, setting, clearing and testing the held cancel flag never interleave across threads.
 */
#include "desktop/app_state.hpp"

namespace desktop {

CancelFlag CancelSlot::replace() {
    // The new flag is made before the lock is taken, so the allocation stays outside the hold.
    CancelFlag fresh = new_cancel_flag();
    std::lock_guard lock(mutex_);
    flag_ = fresh;
    return fresh;
}

CancelFlag CancelSlot::occupy_if_empty() {
    std::lock_guard lock(mutex_);
    if (flag_) return nullptr;
    flag_ = new_cancel_flag();
    return flag_;
}

void CancelSlot::set() {
    std::lock_guard lock(mutex_);
    if (flag_) flag_->store(true, std::memory_order_relaxed);
}

void CancelSlot::clear() {
    std::lock_guard lock(mutex_);
    flag_.reset();
}

bool CancelSlot::occupied() const {
    std::lock_guard lock(mutex_);
    return flag_ != nullptr;
}

}  // namespace desktop
