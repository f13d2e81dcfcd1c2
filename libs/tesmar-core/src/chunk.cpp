#include "tesmar/chunk.hpp"

#include <algorithm>

#include "tesmar/constants.hpp"

namespace tesmar {

void Chunker::push(std::span<const float> samples) {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    total_ += samples.size();
}

std::optional<Window> Chunker::next_window() {
    // Drop what no later window needs, but always keep the last window's worth for the final one.
    const std::uint64_t excess = buffer_.size() > WINDOW_SAMPLES ? buffer_.size() - WINDOW_SAMPLES : 0;
    const std::uint64_t drop = std::min(excess, next_start_ - base_);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += drop;

    const std::uint64_t offset = next_start_ - base_;
    if (buffer_.size() < offset + WINDOW_SAMPLES) return std::nullopt;
    const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(offset);
    Window window{next_start_, std::vector<float>(first, first + WINDOW_SAMPLES)};
    next_start_ += HOP_SAMPLES;
    return window;
}

std::optional<Window> chunker_finish(Chunker&& chunker) {
    const std::uint64_t n = chunker.total_;
    const auto& buffer = chunker.buffer_;
    if (n == 0) return std::nullopt;
    if (n > WINDOW_SAMPLES) {
        // The last regular window ended at next_start + HOP; score the tail after it.
        if (chunker.next_start_ + HOP_SAMPLES >= n) return std::nullopt;
        return Window{n - WINDOW_SAMPLES, std::vector<float>(buffer.end() - WINDOW_SAMPLES, buffer.end())};
    }
    if (chunker.next_start_ != 0) return std::nullopt;
    // Too short for a regular window: repeat the recording until the window is full.
    Window window{0, {}};
    window.samples.reserve(WINDOW_SAMPLES);
    while (window.samples.size() < WINDOW_SAMPLES) {
        const std::size_t take = std::min(buffer.size(), WINDOW_SAMPLES - window.samples.size());
        window.samples.insert(window.samples.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return window;
}

}  // namespace tesmar
