/*
 * Converts events to and from a compact JSON object keyed "e", "d", "s" and "t". append_event_json
 * always writes "e" and writes the other three only when they are set. parse_event_line reads the
 * same shape back through read_record, which requires only "e". whole_millis_since gives the whole
 * milliseconds that have passed, never less than zero.
 */
#include "telemetry/event.hpp"

#include <array>

#include "common/number_text.hpp"
#include "json_text.hpp"
#include "record_reader.hpp"

namespace telemetry {
namespace {

constexpr std::array<FieldRule, 4> kEventFields{{
    {"e", FieldKind::Text, true},
    {"d", FieldKind::Number, false},
    {"s", FieldKind::Text, false},
    {"t", FieldKind::Unsigned, false},
}};

// Moves out the value when the slot holds a T and gives nullopt for any other alternative, so an
// optional field left without a T comes back unset.
template <class T>
std::optional<T> field(FieldValue& value) {
    if (auto* held = std::get_if<T>(&value)) return std::move(*held);
    return std::nullopt;
}

}  // namespace

std::uint64_t whole_millis_since(Clock::time_point start, Clock::time_point now) {
    // A clock that reads earlier than the start gives 0 rather than a wrapped unsigned value;
    // start at 1500 ms and now at 1000 ms gives 0.
    if (now < start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

void append_event_json(std::string& out, const Event& event) {
    out += '{';
    json_text::append_key(out, "e", true);
    json_text::append_string(out, event.e);
    if (event.d) {
        json_text::append_key(out, "d");
        common::append_json_number(out, *event.d);
    }
    if (event.s) {
        json_text::append_key(out, "s");
        json_text::append_string(out, *event.s);
    }
    if (event.t) {
        json_text::append_key(out, "t");
        // The unsigned "t" is written as plain decimal digits, with no quotes.
        out += std::to_string(*event.t);
    }
    out += '}';
}

std::string event_json(const Event& event) {
    std::string out;
    append_event_json(out, event);
    return out;
}

std::optional<Event> parse_event_line(std::string_view line) {
    auto values = read_record(line, kEventFields);
    if (!values) return std::nullopt;
    auto& v = *values;
    return Event{std::get<std::string>(std::move(v[0])), field<double>(v[1]), field<std::string>(v[2]),
                 field<std::uint64_t>(v[3])};
}

}  // namespace telemetry
