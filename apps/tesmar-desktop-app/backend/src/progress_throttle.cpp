/*
 * Rate-limits progress events: after_chunk emits the received count only once 200 ms have passed
 * since restart or the last emit.
 */
#include "desktop/download.hpp"

namespace desktop {

void ProgressThrottle::restart() { last_ = now_(); }

void ProgressThrottle::after_chunk(std::uint64_t received) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    if (duration_cast<milliseconds>(now_() - last_).count() < 200) return;
    emit_(received);
    last_ = now_();
}

}  // namespace desktop
