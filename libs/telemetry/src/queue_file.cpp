#include "telemetry/queue_file.hpp"

#include "common/utf8.hpp"
#include "file_io.hpp"
#include "platform/read_file.hpp"

namespace telemetry {

void load_queue_file(const std::filesystem::path& path, std::deque<Event>& pending) {
    const auto text = platform::read_regular_file(path);
    if (!text || !common::is_valid_utf8(*text)) return;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        // Only a line that ended with LF loses a CR before it; a last piece keeps its CR.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (auto event = parse_event_line(line)) pending.push_back(std::move(*event));
    }
}

void save_queue_file(const std::filesystem::path& path, const std::deque<Event>& pending) {
    const auto fd = open_for_rewrite(path);
    if (!fd.valid()) return;
    for (const auto& event : pending) {
        // A failed line is skipped; the next one is still written.
        (void)write_all(fd.get(), event_json(event));
        (void)write_all(fd.get(), "\n");
    }
}

}  // namespace telemetry
