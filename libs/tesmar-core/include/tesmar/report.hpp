#pragma once
// The result of one analysis and the types inside it. Every type is a plain value that owns what
// it holds, so a Report can cross threads and outlive the engine and the recording.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tesmar {

// Tag maps iterate in ascending byte order of their keys.
using TagMap = std::map<std::string, std::string>;

// What ffprobe told about the container and its first audio stream.
struct Probe {
    double duration_s = 0.0;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::string audio_codec;
    std::optional<std::uint64_t> audio_bit_rate;
    std::optional<std::string> video_codec;
    std::string format_name;
    TagMap format_tags;
    TagMap audio_tags;

    bool operator==(const Probe&) const = default;
};

// One scored window.
struct Segment {
    double start_s = 0.0;
    double dur_s = 0.0;
    float llr = 0.0f;  // positive leans genuine, negative leans synthetic

    bool operator==(const Segment&) const = default;
};

enum class Band {
    strong_synthetic_indicators,
    weak_synthetic_indicators,
    inconclusive,
    consistent_with_genuine,
};

// The band's name, which is also its JSON form.
std::string_view band_name(Band band);

struct VoiceAnalysis {
    std::vector<Segment> segments;
    float mean_llr = 0.0f;
    float min_llr = 0.0f;
    float max_llr = 0.0f;
    Band band = Band::inconclusive;

    bool operator==(const VoiceAnalysis&) const = default;
};

// One row of file facts; an empty note means the row has none.
struct Fact {
    std::string label;
    std::string value;
    std::string note;

    bool operator==(const Fact&) const = default;
};

struct Waveform {
    std::vector<float> peaks;  // 900 values from 0 to 1

    bool operator==(const Waveform&) const = default;
};

// The Content Credentials status.
struct Provenance {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Valid {
        std::optional<std::string> generator;
        std::optional<std::string> title;
        std::optional<std::string> issuer;
        bool ai_generated = false;
        bool signer_unverified = false;

        bool operator==(const Valid&) const = default;
    };
    struct Invalid {
        std::string detail;
        bool operator==(const Invalid&) const = default;
    };
    struct Unreadable {
        std::string detail;
        bool operator==(const Unreadable&) const = default;
    };

    std::variant<None, Valid, Invalid, Unreadable> state;

    Provenance() = default;
    Provenance(None c) : state(c) {}
    Provenance(Valid c) : state(std::move(c)) {}
    Provenance(Invalid c) : state(std::move(c)) {}
    Provenance(Unreadable c) : state(std::move(c)) {}

    bool operator==(const Provenance&) const = default;
};

// "none", "valid", "invalid" or "unreadable": the JSON member `state`.
std::string_view provenance_tag(const Provenance& provenance);

struct Report {
    std::filesystem::path input;
    Probe probe;
    VoiceAnalysis voice;
    Provenance provenance;
    std::vector<Fact> facts;
    Waveform waveform;

    bool operator==(const Report&) const = default;
};

}  // namespace tesmar
