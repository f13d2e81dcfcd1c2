#pragma once
// The crash report writer. Everything here is safe inside a signal handler: fixed buffers set
// aside in advance, no allocation, no locks of our own. Callers make sure that one failure at a
// time writes (the buffers are shared).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace telemetry {

// Appends into caller-provided memory; what does not fit is cut off and remembered.
class FixedBuffer {
public:
    FixedBuffer(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
    template <std::size_t N>
    explicit FixedBuffer(char (&data)[N]) : FixedBuffer(data, N) {}

    void append(std::string_view text);
    void append_decimal(std::uintmax_t value);
    void append_hex(std::uintmax_t value);
    // Lets `edit` rewrite the content in place; it returns the new size (never larger).
    template <class Edit>
    void edit_in_place(Edit edit) {
        size_ = edit(data_, size_);
    }

    std::string_view view() const { return {data_, size_}; }
    bool overflowed() const { return overflowed_; }

private:
    char* data_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    bool overflowed_ = false;
};

// Does what must not happen first inside a signal handler (the unwinder is loaded on first use).
void prepare_crash_writer();

// Analytics is on, the data folder is known and no report is waiting: the cheap tests that come
// before any work on the failure.
bool crash_report_wanted();

// Writes "crash-pending.json" for a failure of the calling thread when a report is wanted: the
// message scrubbed and cut, the thread's name, its backtrace scrubbed and cut. The file appears
// whole or not at all, never through a link and never over a report that is already waiting.
void write_crash_report(std::string_view message, std::string_view location);

}  // namespace telemetry
