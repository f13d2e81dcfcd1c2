/*
 * Serializes a Report to compact JSON text with a hand-written writer that fixes member order and
 * number formatting. write_report_json drives one Writer through one helper per report section.
 * Each helper opens an object or list, emits key/value pairs and closes it, relying on the
 * Writer's single shared comma flag. The input path fails the call when it is not UTF-8, while
 * other value texts are repaired lossily. provenance_to_json builds the same provenance members as
 * an nlohmann ordered_json value, whose insertion order keeps the keys in the same sequence.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "common/number_text.hpp"
#include "common/utf8.hpp"
#include "tesmar/report_json.hpp"

namespace tesmar {
namespace {

// Appends to one growing text: objects as members in declaration order, no white space anywhere.
class Writer {
public:
    // The finished text, which write_report_json moves out as its result.
    std::string out;

    void string(std::string_view text) {
        // Texts of a Report are UTF-8; anything else is repaired rather than written broken.
        if (!common::is_valid_utf8(text)) return escaped(common::utf8_lossy(text));
        escaped(text);
    }
    void number(double v) { common::append_json_number(out, v); }
    void number(float v) { common::append_json_number(out, v); }
    // Integers are written exactly with std::to_string, whereas doubles and floats go through
    // common::append_json_number.
    void number(std::uint64_t v) { out += std::to_string(v); }
    void boolean(bool v) { out += v ? "true" : "false"; }
    void null() { out += "null"; }
    // An empty optional becomes JSON null and a present one goes through the private value
    // overloads, so only std::string and std::uint64_t payloads compile here.
    template <class T>
    void optional(const std::optional<T>& v) {
        if (v)
            value(*v);
        else
            null();
    }

    // Opening a level resets the flag, so its first member or element gets no leading comma.
    void open() { out += '{'; first_ = true; }
    // Closing sets the flag to false because the enclosing level already holds the key or element
    // that introduced this value. For example, after {"a":{"b":1} the next key "c" must be
    // preceded by a comma, which is why one flag works instead of a stack of them.
    void close() { out += '}'; first_ = false; }
    void open_list() { out += '['; first_ = true; }
    void close_list() { out += ']'; first_ = false; }
    // Writes the comma if one is needed, then the escaped name and the colon, and returns the
    // Writer so the value call can be chained.
    Writer& key(std::string_view name) {
        separator();
        escaped(name);
        out += ':';
        return *this;
    }
    // List elements have no key, so each element must call this before its value to get its
    // separating comma.
    void element() { separator(); }

private:
    bool first_ = true;  // no member or element written yet at this level

    void separator() {
        if (!first_) out += ',';
        first_ = false;
    }

    void value(const std::string& v) { string(v); }
    void value(std::uint64_t v) { number(v); }

    void escaped(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        out += '"';
        for (const char c : text) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    // The unsigned test above puts c between 0 and 0x1F here, so the shift and
                    // masks pick the high and low hex digit without sign trouble.
                    out += hex[(c >> 4) & 0xF];
                    out += hex[c & 0xF];
                } else {
                    out += c;
                }
            }
        }
        out += '"';
    }
};

// Writes the tags as one object in the map's iteration order; each value passes through the UTF-8
// check in string.
void write_tags(Writer& w, const TagMap& tags) {
    w.open();
    for (const auto& [key, value] : tags) {
        w.key(key);
        w.string(value);
    }
    w.close();
}

void write_probe(Writer& w, const Probe& p) {
    w.open();
    w.key("duration_s").number(p.duration_s);
    // Sample rate and channel count are widened to std::uint64_t to select the exact integer
    // overload rather than a floating one.
    w.key("sample_rate").number(std::uint64_t{p.sample_rate});
    w.key("channels").number(std::uint64_t{p.channels});
    w.key("audio_codec").string(p.audio_codec);
    // An absent bit rate or video codec is written as null rather than left out, so the set of
    // keys stays the same.
    w.key("audio_bit_rate").optional(p.audio_bit_rate);
    w.key("video_codec").optional(p.video_codec);
    w.key("format_name").string(p.format_name);
    w.key("format_tags");
    write_tags(w, p.format_tags);
    w.key("audio_tags");
    write_tags(w, p.audio_tags);
    w.close();
}

// Writes the segments as a list of objects, then the summary statistics, with band written as the
// text from band_name.
void write_voice(Writer& w, const VoiceAnalysis& v) {
    w.open();
    w.key("segments");
    w.open_list();
    for (const auto& s : v.segments) {
        w.element();
        w.open();
        w.key("start_s").number(s.start_s);
        w.key("dur_s").number(s.dur_s);
        w.key("llr").number(s.llr);
        w.close();
    }
    w.close_list();
    w.key("mean_llr").number(v.mean_llr);
    w.key("min_llr").number(v.min_llr);
    w.key("max_llr").number(v.max_llr);
    w.key("band").string(band_name(v.band));
    w.close();
}

void write_provenance(Writer& w, const Provenance& p) {
    w.open();
    // state comes first. Valid, Invalid and Unreadable each add their own members, so a state that
    // is none of these three yields an object holding only state.
    w.key("state").string(provenance_tag(p));
    if (const auto* valid = std::get_if<Provenance::Valid>(&p.state)) {
        w.key("generator").optional(valid->generator);
        w.key("title").optional(valid->title);
        w.key("issuer").optional(valid->issuer);
        w.key("ai_generated").boolean(valid->ai_generated);
        w.key("signer_unverified").boolean(valid->signer_unverified);
    } else if (const auto* invalid = std::get_if<Provenance::Invalid>(&p.state)) {
        w.key("detail").string(invalid->detail);
    } else if (const auto* unreadable = std::get_if<Provenance::Unreadable>(&p.state)) {
        w.key("detail").string(unreadable->detail);
    }
    w.close();
}

void write_facts(Writer& w, const std::vector<Fact>& facts) {
    w.open_list();
    for (const auto& f : facts) {
        w.element();
        w.open();
        w.key("label").string(f.label);
        w.key("value").string(f.value);
        w.key("note").string(f.note);
        w.close();
    }
    w.close_list();
}

// Each peak is a float and is written through the float overload of number.
void write_waveform(Writer& w, const Waveform& waveform) {
    w.open();
    w.key("peaks");
    w.open_list();
    for (const float peak : waveform.peaks) {
        w.element();
        w.number(peak);
    }
    w.close_list();
    w.close();
}

}  // namespace

// Fails only when the input path is not valid UTF-8, because a lossily repaired path would no
// longer name the analysed file.
common::Result<std::string> write_report_json(const Report& report) {
    const std::string input = report.input.string();
    if (!common::is_valid_utf8(input)) return common::Error("path contains invalid UTF-8 characters");
    Writer w;
    w.open();
    w.key("input").string(input);
    w.key("probe");
    write_probe(w, report.probe);
    w.key("voice");
    write_voice(w, report.voice);
    w.key("provenance");
    write_provenance(w, report.provenance);
    w.key("facts");
    write_facts(w, report.facts);
    w.key("waveform");
    write_waveform(w, report.waveform);
    w.close();
    return std::move(w.out);
}

// Uses the same keys, order and null handling for absent texts as write_provenance, and
// ordered_json keeps insertion order, so state stays first.
nlohmann::ordered_json provenance_to_json(const Provenance& provenance) {
    nlohmann::ordered_json out = {{"state", std::string(provenance_tag(provenance))}};
    const auto text_or_null = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    if (const auto* valid = std::get_if<Provenance::Valid>(&provenance.state)) {
        out["generator"] = text_or_null(valid->generator);
        out["title"] = text_or_null(valid->title);
        out["issuer"] = text_or_null(valid->issuer);
        out["ai_generated"] = valid->ai_generated;
        out["signer_unverified"] = valid->signer_unverified;
    } else if (const auto* invalid = std::get_if<Provenance::Invalid>(&provenance.state)) {
        out["detail"] = invalid->detail;
    } else if (const auto* unreadable = std::get_if<Provenance::Unreadable>(&provenance.state)) {
        out["detail"] = unreadable->detail;
    }
    return out;
}

}  // namespace tesmar
