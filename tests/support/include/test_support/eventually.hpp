#pragma once
// Waiting in a test for something that should happen at once. Only a hang runs out the limit: a
// loaded machine is slow, not wrong, and how fast something is belongs in bench/.

#include <chrono>
#include <thread>

namespace test_support {

inline constexpr std::chrono::seconds kHangLimit{60};

// Polls `done` every 10 ms until it holds; false when it still does not after kHangLimit.
template <class Done>
bool eventually(Done&& done) {
    const auto end = std::chrono::steady_clock::now() + kHangLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace test_support
