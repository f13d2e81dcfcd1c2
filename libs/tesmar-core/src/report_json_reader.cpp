// Reads a Report back from its JSON form. Records are objects (members found by key, read in the
// object's key order, the first missing member reported in declaration order) or arrays of their
// members in declaration order; every failure is one message naming what was found and what was
// expected.

#include <algorithm>
#include <cfloat>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "common/json_describe.hpp"
#include "tesmar/report_json.hpp"

namespace tesmar {
namespace {

using Json = nlohmann::ordered_json;
using common::Error;
template <class T>
using Result = common::Result<T>;

// The message text comes from common::invalid_json_type.
Error invalid_type(const Json& found, std::string_view expected) {
    return common::invalid_json_type(found, expected);
}
Error invalid_value(const Json& found, std::string_view expected) {
    // Used when the type is right but the value is out of range, e.g. -1 or 4294967296 where a u32
    // is expected.
    return Error("invalid value: " + common::describe_json_value(found) + ", expected " + std::string(expected));
}
Error invalid_length(std::size_t length, std::string_view expected) {
    // Example: "invalid length 2, expected struct Segment with 3 elements".
    return Error("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}
Error missing_field(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }

// A variant name from a fixed list, or "unknown variant `x`, expected one of `a`, `b`".
template <class T, std::size_t N>
Result<T> variant_named(std::string_view name, const std::pair<std::string_view, T> (&variants)[N]) {
    std::string expected = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
        // Returns on the first match; the list of expected names is complete only when nothing
        // matched.
        if (variants[i].first == name) return variants[i].second;
        expected += (i ? ", `" : "`") + std::string(variants[i].first) + "`";
    }
    return Error("unknown variant `" + std::string(name) + "`, expected " + expected);
}

// ---- single values ----

// nlohmann counts unsigned numbers as integers too; only this one is stored signed.
bool is_signed(const Json& v) { return v.type() == Json::value_t::number_integer; }

Result<double> read_f64(const Json& v) {
    // Integers are accepted too; a large unsigned one rounds to the nearest double.
    if (!v.is_number()) return invalid_type(v, "f64");
    return v.get<double>();
}

// Narrows to the nearest single, as a float conversion does; beyond the range, infinity of that sign.
float narrow(double d) {
    constexpr double max = FLT_MAX;
    constexpr double overflow = max + 0x1p103;  // half a unit in the last place above FLT_MAX
    // Between FLT_MAX and `overflow` the nearest float is FLT_MAX itself; the clamps keep the
    // final cast within float's finite range, where it is defined.
    if (d >= overflow) return std::numeric_limits<float>::infinity();
    if (d <= -overflow) return -std::numeric_limits<float>::infinity();
    if (d > max) return FLT_MAX;
    if (d < -max) return -FLT_MAX;
    return static_cast<float>(d);
}

Result<float> read_f32(const Json& v) {
    // Unsigned is tested first because is_signed() matches only stored-signed integers; both
    // convert to the nearest float.
    if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
    if (is_signed(v)) return static_cast<float>(v.get<std::int64_t>());
    if (v.is_number_float()) return narrow(v.get<double>());
    return invalid_type(v, "f32");
}

template <class Unsigned>
Result<Unsigned> read_unsigned(const Json& v, std::string_view kind) {
    if (!v.is_number_integer()) return invalid_type(v, kind);
    if (is_signed(v) && v.get<std::int64_t>() < 0) return invalid_value(v, kind);
    const auto value = v.get<std::uint64_t>();
    if (value > std::numeric_limits<Unsigned>::max()) return invalid_value(v, kind);
    return static_cast<Unsigned>(value);
}
Result<std::uint32_t> read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

Result<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

// `kind` names the expected type in the error, e.g. "path string" for paths.
Result<std::string> read_text(const Json& v, std::string_view kind = "a string") {
    if (!v.is_string()) return invalid_type(v, kind);
    return v.get<std::string>();
}
Result<std::string> read_string(const Json& v) { return read_text(v); }

Result<TagMap> read_map(const Json& v) {
    // Every value must be a string; the first one that is not fails the whole map.
    if (!v.is_object()) return invalid_type(v, "a map");
    TagMap out;
    for (const auto& [key, value] : v.items()) {
        auto text = read_string(value);
        if (!text) return std::move(text).error();
        out[key] = std::move(*text);
    }
    return out;
}

template <class T>
Result<std::vector<T>> read_list(const Json& v, Result<T> (*read_element)(const Json&)) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    // Room for at most 1 MiB up front, whatever length the array claims.
    out.reserve(std::min(v.size(), std::size_t{1 << 20} / sizeof(T)));
    for (const auto& element : v) {
        auto item = read_element(element);
        if (!item) return std::move(item).error();
        out.push_back(std::move(*item));
    }
    return out;
}

// ---- records ----

// One member of a record: its key, whether it may be absent (or null), and how to store its value.
struct Member {
    std::string_view key;
    bool optional;
    // Writes into a local record captured by reference, so a Member must not outlive the record it
    // fills.
    std::function<Result<void>(const Json&)> read;
};

// Stores what `read` gives into `target`.
template <class T, class Read>
std::function<Result<void>(const Json&)> into(T& target, Read read) {
    // `target` is captured by reference and must live until the closure has run.
    return [&target, read](const Json& v) -> Result<void> {
        auto value = read(v);
        if (!value) return std::move(value).error();
        target = std::move(*value);
        return {};
    };
}

// The three "expected ..." texts used for a wrong type, a short array and a long array.
struct RecordShape {
    std::string_view kind;      // "struct Probe", for a value of another kind
    std::string_view length;    // "struct Probe with 9 elements", for a short array
    std::string_view too_long;  // "fewer elements in array", for a long one
};

Result<void> read_member(const Member& member, const Json& value) {
    // Null is accepted only for an optional member; for a required one it reaches `read` and fails
    // with its type error.
    if (member.optional && value.is_null()) return {};
    return member.read(value);
}

// Object form: unknown keys are ignored, members are read in the object's key order, and the first
// failure stops; missing required members are checked afterwards in declaration order. Array form
// is positional, so optional members still need a slot (null allowed). Example: Segment [1.0, 2.0]
// gives "invalid length 2, expected struct Segment with 3 elements".
Result<void> read_record(const Json& v, const RecordShape& shape, std::span<const Member> members) {
    if (v.is_object()) {
        std::vector<bool> given(members.size(), false);
        for (const auto& [key, value] : v.items()) {
            const auto it = std::find_if(members.begin(), members.end(), [&name = key](const Member& m) { return m.key == name; });
            if (it == members.end()) continue;
            given[static_cast<std::size_t>(it - members.begin())] = true;
            if (auto r = read_member(*it, value); !r) return r;
        }
        for (std::size_t i = 0; i < members.size(); ++i)
            if (!given[i] && !members[i].optional) return missing_field(members[i].key);
        return {};
    }
    if (v.is_array()) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i >= v.size()) return invalid_length(v.size(), shape.length);
            if (auto r = read_member(members[i], v[i]); !r) return r;
        }
        // A long array is reported only after every expected element read well, e.g. [1, 2, 3, 4]
        // for a Segment.
        if (v.size() > members.size()) return invalid_length(v.size(), shape.too_long);
        return {};
    }
    return invalid_type(v, shape.kind);
}

constexpr std::string_view FEWER = "fewer elements in array";

Result<Probe> read_probe(const Json& v) {
    // The order of `members` is also the array order; reordering it changes which element fills
    // which field.
    Probe p;
    const Member members[] = {
        {"duration_s", false, into(p.duration_s, read_f64)},
        {"sample_rate", false, into(p.sample_rate, read_u32)},
        {"channels", false, into(p.channels, read_u32)},
        {"audio_codec", false, into(p.audio_codec, read_string)},
        {"audio_bit_rate", true, into(p.audio_bit_rate, read_u64)},
        {"video_codec", true, into(p.video_codec, read_string)},
        {"format_name", false, into(p.format_name, read_string)},
        {"format_tags", false, into(p.format_tags, read_map)},
        {"audio_tags", false, into(p.audio_tags, read_map)},
    };
    if (auto r = read_record(v, {"struct Probe", "struct Probe with 9 elements", FEWER}, members); !r)
        return std::move(r).error();
    return p;
}

Result<Segment> read_segment(const Json& v) {
    Segment s;
    const Member members[] = {
        {"start_s", false, into(s.start_s, read_f64)},
        {"dur_s", false, into(s.dur_s, read_f64)},
        {"llr", false, into(s.llr, read_f32)},
    };
    if (auto r = read_record(v, {"struct Segment", "struct Segment with 3 elements", FEWER}, members); !r)
        return std::move(r).error();
    return s;
}

Result<Band> read_band(const Json& v) {
    static constexpr std::pair<std::string_view, Band> bands[] = {
        {"strong_synthetic_indicators", Band::strong_synthetic_indicators},
        {"weak_synthetic_indicators", Band::weak_synthetic_indicators},
        {"inconclusive", Band::inconclusive},
        {"consistent_with_genuine", Band::consistent_with_genuine},
    };
    // Accepts the bare name, e.g. "inconclusive", or the single-key form below.
    if (v.is_string()) return variant_named(v.get_ref<const std::string&>(), bands);
    if (v.is_object()) {
        // {"inconclusive": null}
        if (v.size() != 1) return Error("invalid value: map, expected map with a single key");
        // Through the iterator itself: a proxy from items() would dangle.
        const auto member = v.begin();
        const auto& value = member.value();
        auto band = variant_named(member.key(), bands);
        // An unknown name is reported before the value is checked.
        if (!band) return band;
        // The value must be null: {"inconclusive": 1} fails with "expected unit".
        if (!value.is_null()) return invalid_type(value, "unit");
        return band;
    }
    return invalid_type(v, "string or map");
}

Result<std::vector<Segment>> read_segments(const Json& v) { return read_list(v, read_segment); }

Result<VoiceAnalysis> read_voice(const Json& v) {
    VoiceAnalysis a;
    const Member members[] = {
        {"segments", false, into(a.segments, read_segments)},
        {"mean_llr", false, into(a.mean_llr, read_f32)},
        {"min_llr", false, into(a.min_llr, read_f32)},
        {"max_llr", false, into(a.max_llr, read_f32)},
        {"band", false, into(a.band, read_band)},
    };
    if (auto r = read_record(v, {"struct VoiceAnalysis", "struct VoiceAnalysis with 5 elements", FEWER}, members); !r)
        return std::move(r).error();
    return a;
}

Result<Fact> read_fact(const Json& v) {
    Fact f;
    const Member members[] = {
        {"label", false, into(f.label, read_string)},
        {"value", false, into(f.value, read_string)},
        {"note", false, into(f.note, read_string)},
    };
    if (auto r = read_record(v, {"struct Fact", "struct Fact with 3 elements", FEWER}, members); !r)
        return std::move(r).error();
    return f;
}

Result<std::vector<Fact>> read_facts(const Json& v) { return read_list(v, read_fact); }
Result<std::vector<float>> read_peaks(const Json& v) { return read_list(v, read_f32); }

Result<Waveform> read_waveform(const Json& v) {
    Waveform w;
    const Member members[] = {{"peaks", false, into(w.peaks, read_peaks)}};
    if (auto r = read_record(v, {"struct Waveform", "struct Waveform with 1 element", FEWER}, members); !r)
        return std::move(r).error();
    return w;
}

// ---- provenance: tagged by `state`, as an object or as an array whose first element is the tag ----

enum class Case { none, valid, invalid, unreadable };

// The tag must be a string naming one of the four cases.
Result<Case> read_state(const Json& v) {
    static constexpr std::pair<std::string_view, Case> cases[] = {
        {"none", Case::none}, {"valid", Case::valid}, {"invalid", Case::invalid}, {"unreadable", Case::unreadable}};
    if (!v.is_string()) return invalid_type(v, "variant identifier");
    return variant_named(v.get_ref<const std::string&>(), cases);
}

// The held-back members (an object, or the array after the tag) read as the case's record.
Result<Provenance> read_case(Case c, const Json& members) {
    // Shared by Invalid and Unreadable, whose only member "detail" is required; `kind` stays empty
    // because `members` is always an object or an array here.
    const auto detail_case = [&](std::string_view length) -> Result<std::string> {
        std::string detail;
        const Member detail_member[] = {{"detail", false, into(detail, read_string)}};
        if (auto r = read_record(members, {"", length, "1 element in sequence"}, detail_member); !r)
            return std::move(r).error();
        return detail;
    };
    switch (c) {
    // None reads nothing, so extra keys or elements after a "none" tag are accepted.
    case Case::none: return Provenance(Provenance::None{});
    case Case::valid: {
        Provenance::Valid valid;
        const Member valid_members[] = {
            {"generator", true, into(valid.generator, read_string)},
            {"title", true, into(valid.title, read_string)},
            {"issuer", true, into(valid.issuer, read_string)},
            {"ai_generated", false, into(valid.ai_generated, read_bool)},
            {"signer_unverified", false, into(valid.signer_unverified, read_bool)},
        };
        // All three texts are optional, but both flags must be present.
        if (auto r = read_record(members, {"", "struct variant Provenance::Valid with 5 elements", "5 elements in sequence"},
                                 valid_members);
            !r)
            return std::move(r).error();
        return Provenance(std::move(valid));
    }
    case Case::invalid: {
        auto detail = detail_case("struct variant Provenance::Invalid with 1 element");
        if (!detail) return std::move(detail).error();
        return Provenance(Provenance::Invalid{std::move(*detail)});
    }
    case Case::unreadable: {
        auto detail = detail_case("struct variant Provenance::Unreadable with 1 element");
        if (!detail) return std::move(detail).error();
        return Provenance(Provenance::Unreadable{std::move(*detail)});
    }
    }
    // Reached only for a Case outside the four enumerators.
    return Provenance();
}

Result<Provenance> read_provenance(const Json& v) {
    // "state" may appear at any position; every other key is copied into `held` and read as the
    // case's record afterwards.
    if (v.is_object()) {
        std::optional<Case> state;
        Json held = Json::object();
        for (const auto& [key, value] : v.items()) {
            if (key != "state") {
                held[key] = value;
                continue;
            }
            auto c = read_state(value);
            if (!c) return std::move(c).error();
            state = *c;
        }
        if (!state) return missing_field("state");
        return read_case(*state, held);
    }
    if (v.is_array()) {
        // An empty array has no tag, so it reports the missing "state", as an object without one
        // does.
        if (v.empty()) return missing_field("state");
        auto c = read_state(v.front());
        if (!c) return std::move(c).error();
        // The elements after the tag form a new array, read positionally; ["valid", null, null,
        // null, false, false] gives Valid with no texts.
        return read_case(*c, Json(v.begin() + 1, v.end()));
    }
    return invalid_type(v, "internally tagged enum Provenance");
}

Result<std::filesystem::path> read_path(const Json& v) {
    // Only a JSON string is accepted; its text becomes the path unchanged.
    auto text = read_text(v, "path string");
    if (!text) return std::move(text).error();
    return std::filesystem::path(std::move(*text));
}

}  // namespace

// The fields are filled in place; on the first failure the partly filled report is dropped and
// only the error is returned.
common::Result<Report> read_report(const nlohmann::ordered_json& value) {
    Report report;
    const Member members[] = {
        {"input", false, into(report.input, read_path)},
        {"probe", false, into(report.probe, read_probe)},
        {"voice", false, into(report.voice, read_voice)},
        {"provenance", false, into(report.provenance, read_provenance)},
        {"facts", false, into(report.facts, read_facts)},
        {"waveform", false, into(report.waveform, read_waveform)},
    };
    if (auto r = read_record(value, {"struct Report", "struct Report with 6 elements", FEWER}, members); !r)
        return std::move(r).error();
    return report;
}

}  // namespace tesmar
