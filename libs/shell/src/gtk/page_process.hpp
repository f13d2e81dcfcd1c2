#pragma once
// When the window gives up loading the page again after its web process ends. GTK-free.

#include <chrono>
#include <cstddef>
#include <deque>

namespace shell::gtk {

// The ends of the page's web process. One now and then (the out-of-memory killer taking it) is
// survived by loading the page again; a page whose process ends again and again would only
// flicker and burn memory, so the third end within a minute stops the reloading.
class ProcessEnds {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kLimit = 3;
    static constexpr std::chrono::seconds kWindow{60};

    // Records an end at `now`; true when the page is to be loaded again.
    bool record_end(Clock::time_point now) {
        while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
        ends_.push_back(now);
        return ends_.size() < kLimit;
    }

private:
    std::deque<Clock::time_point> ends_;  // within the last kWindow, oldest first
};

}  // namespace shell::gtk
