#pragma once
// "telemetry-queue.jsonl": the events that could not be uploaded, kept between runs as JSON Lines.

#include <deque>
#include <filesystem>

#include "telemetry/event.hpp"

namespace telemetry {

// Appends every accepted line's event, in file order. A file that is missing, unreadable or not
// valid UTF-8 as a whole loads nothing; a rejected line is dropped alone.
void load_queue_file(const std::filesystem::path& path, std::deque<Event>& pending);

// Creates or truncates the file and writes one line per event, oldest first; each line and its LF
// are written straight to the file, a failed write is skipped. Errors are swallowed.
void save_queue_file(const std::filesystem::path& path, const std::deque<Event>& pending);

}  // namespace telemetry
