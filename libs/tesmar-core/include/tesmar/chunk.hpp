#pragma once
// Cuts a stream of samples arriving in blocks of any size into windows of WINDOW_SAMPLES that start
// every HOP_SAMPLES, holding only what later windows still need.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tesmar {

struct Window {
    std::uint64_t start = 0;     // absolute index of the first sample
    std::vector<float> samples;  // exactly WINDOW_SAMPLES
};

class Chunker {
public:
    void push(std::span<const float> samples);
    // The next complete regular window; call after every push until it gives none.
    std::optional<Window> next_window();

    std::uint64_t total() const { return total_; }
    std::size_t buffered() const { return buffer_.size(); }

private:
    friend std::optional<Window> chunker_finish(Chunker&& chunker);

    std::vector<float> buffer_;      // samples not yet discarded, oldest first
    std::uint64_t base_ = 0;         // absolute index of buffer_[0]
    std::uint64_t next_start_ = 0;   // start of the next regular window
    std::uint64_t total_ = 0;        // samples pushed so far
};

// At the end of the stream: the window over the unscored tail, or the repeated short recording.
std::optional<Window> chunker_finish(Chunker&& chunker);

}  // namespace tesmar
