/*
 * Tests the JSON form of a Report through write_report_json, read_report and provenance_to_json. A
 * golden text pins the exact output for one known report. A seeded random round trip checks that
 * writing, reading and writing again keeps every value and every byte. Other tests cover the
 * shapes the reader also accepts, such as records given as arrays and a band given as a one-key
 * map, plus the narrowing of doubles to singles. A table of broken inputs checks that each error
 * text matches exactly and arrives as a single error frame.
 */
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_reader.hpp"
#include "tesmar/report_json.hpp"

namespace tesmar {
namespace {

using Json = nlohmann::ordered_json;
// A NaN single, which the writer turns into null.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Chosen to exercise the writer: a double quote in the path, tags inserted out of key order, a tab
// and a control byte in a note, non-ASCII middle dots, a Valid provenance with a null title, and
// peaks that need their shortest exact decimal form.
Report known_report() {
    Report r;
    r.input = "/tmp/rec \"one\".m4a";
    r.probe.duration_s = 10.0;
    r.probe.sample_rate = 44100;
    r.probe.channels = 2;
    r.probe.audio_codec = "aac";
    r.probe.audio_bit_rate = 127999;
    r.probe.format_name = "mov,mp4,m4a,3gp,3g2,mj2";
    r.probe.format_tags = {{"title", "T"}, {"encoder", "Lavf59"}, {"Artist", "A"}};
    r.voice.segments = {{0.0, 4.0375, 0.1f}, {2.01875, 4.0375, -2.5f}, {5.9625, 4.0375, 3.0f}};
    r.voice.mean_llr = 0.2f;
    r.voice.min_llr = -2.5f;
    r.voice.max_llr = 3.0f;
    r.voice.band = Band::weak_synthetic_indicators;
    r.provenance = Provenance::Valid{"gen/1.0", std::nullopt, "Org", true, false};
    r.facts = {{"Container", "mov", ""}, {"Audio", "aac \u00B7 44100 Hz \u00B7 stereo", "tab\there\x01"}};
    r.waveform.peaks = {0.0f, 1.0f, 0.5f, 0.001f};
    return r;
}

constexpr const char* KNOWN_JSON =
    R"({"input":"/tmp/rec \"one\".m4a","probe":{"duration_s":10.0,"sample_rate":44100,"channels":2,)"
    R"("audio_codec":"aac","audio_bit_rate":127999,"video_codec":null,"format_name":"mov,mp4,m4a,3gp,3g2,mj2",)"
    R"("format_tags":{"Artist":"A","encoder":"Lavf59","title":"T"},"audio_tags":{}},)"
    R"("voice":{"segments":[{"start_s":0.0,"dur_s":4.0375,"llr":0.1},{"start_s":2.01875,"dur_s":4.0375,"llr":-2.5},)"
    R"({"start_s":5.9625,"dur_s":4.0375,"llr":3.0}],"mean_llr":0.2,"min_llr":-2.5,"max_llr":3.0,)"
    R"("band":"weak_synthetic_indicators"},)"
    R"("provenance":{"state":"valid","generator":"gen/1.0","title":null,"issuer":"Org","ai_generated":true,)"
    R"("signer_unverified":false},)"
    R"("facts":[{"label":"Container","value":"mov","note":""},)"
    R"({"label":"Audio","value":"aac · 44100 Hz · stereo","note":"tab\there\u0001"}],)"
    R"("waveform":{"peaks":[0.0,1.0,0.5,0.001]}})";

// On failure it records a test failure and returns an empty string, so the caller can keep going.
std::string written(const Report& r) {
    auto text = write_report_json(r);
    EXPECT_TRUE(text.ok()) << text.error().joined();
    return text.ok() ? *text : std::string();
}

// Parses through the project reader; on failure it records a test failure and gives a null Json.
Json parsed(std::string_view text) {
    auto json = common::read_json(text);
    EXPECT_TRUE(json.ok()) << json.error().joined() << " in " << text;
    return json.ok() ? *json : Json();
}

// Reads a JSON text as a Report and gives the failure message ("" on success).
std::string read_message(std::string_view text) {
    // Each failure is expected to carry exactly one error frame, so joined() is the whole message.
    const auto report = read_report(parsed(text));
    if (report.ok()) return "";
    EXPECT_EQ(report.error().frames().size(), 1u);
    return report.error().joined();
}

TEST(ReportJson, KnownReportMatchesGoldenText) { EXPECT_EQ(written(known_report()), KNOWN_JSON); }

// Non-finite numbers are written as null, so such a report can be written but not read back.
TEST(ReportJson, ProvenanceCasesAndNonFiniteNumbers) {
    Report r = known_report();
    r.voice.mean_llr = NaN;
    r.voice.min_llr = std::numeric_limits<float>::infinity();
    r.probe.duration_s = -std::numeric_limits<double>::infinity();
    r.provenance = Provenance::Unreadable{"Content Credentials check is not available in this build"};
    const auto text = written(r);
    EXPECT_NE(text.find(R"("duration_s":null,)"), std::string::npos);
    EXPECT_NE(text.find(R"("mean_llr":null,"min_llr":null,"max_llr":3.0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("provenance":{"state":"unreadable","detail":"Content Credentials check is not available in this build"})"),
              std::string::npos);
    // Walking order: probe comes before voice.
    EXPECT_EQ(read_message(text), "invalid type: null, expected f64");
    // With the duration finite again, the first null the reader meets is mean_llr, a single, so
    // the message names f32.
    r.probe.duration_s = 1.0;
    EXPECT_EQ(read_message(written(r)), "invalid type: null, expected f32");

    r.provenance = Provenance::None{};
    EXPECT_NE(written(r).find(R"("provenance":{"state":"none"},)"), std::string::npos);
    r.provenance = Provenance::Invalid{"a, b"};
    EXPECT_NE(written(r).find(R"("provenance":{"state":"invalid","detail":"a, b"},)"), std::string::npos);
    // provenance_to_json on its own gives the same object the full writer embeds, with keys in the
    // same order.
    EXPECT_EQ(provenance_to_json(r.provenance).dump(), R"({"state":"invalid","detail":"a, b"})");
    EXPECT_EQ(provenance_to_json(known_report().provenance).dump(),
              R"({"state":"valid","generator":"gen/1.0","title":null,"issuer":"Org","ai_generated":true,"signer_unverified":false})");
}

// The bytes 0xff and 0xfe are never valid UTF-8, so writing stops with this fixed message instead
// of producing text.
TEST(ReportJson, PathThatIsNotUtf8CannotBeWritten) {
    Report r = known_report();
    r.input = std::string("/tmp/\xff\xfe.wav");
    const auto text = write_report_json(r);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().joined(), "path contains invalid UTF-8 characters");
}

// Starts from known_report, so fields not set here keep its values; every number set here is
// finite, so the report can round-trip.
Report random_report(std::mt19937_64& rng) {
    // Reinterprets 32 random bits as a float and retries until it is finite, since infinities and
    // NaN are written as null and would not read back equal.
    const auto bits_f32 = [&] {
        for (;;) {
            const auto bits = static_cast<std::uint32_t>(rng());
            float f;
            std::memcpy(&f, &bits, sizeof f);
            if (std::isfinite(f)) return f;
        }
    };
    // Does the same for 64 bits and a double.
    const auto bits_f64 = [&] {
        for (;;) {
            const std::uint64_t bits = rng();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (std::isfinite(d)) return d;
        }
    };
    Report r = known_report();
    r.probe.duration_s = bits_f64();
    r.probe.sample_rate = static_cast<std::uint32_t>(rng());
    r.probe.audio_bit_rate = rng();
    r.probe.video_codec = "h264";
    // Tags with a DEL byte, characters that JSON must or may escape, a non-ASCII key and an empty
    // value.
    r.probe.audio_tags = {{"z", "1"}, {"a\x7f", "\"\\/"}, {"é", ""}};
    r.voice.segments.clear();
    for (int i = 0; i < 20; ++i) r.voice.segments.push_back({bits_f64(), bits_f64(), bits_f32()});
    r.voice.mean_llr = bits_f32();
    // Negative zero and the largest single here, plus the smallest normal, the smallest subnormal
    // and inexact fractions among the peaks, check that singles keep their bits.
    r.voice.min_llr = -0.0f;
    r.voice.max_llr = FLT_MAX;
    // rng() % 4 picks among four Band values, the four the reader names in its unknown-variant
    // message.
    r.voice.band = static_cast<Band>(rng() % 4);
    r.waveform.peaks = {FLT_MIN, FLT_TRUE_MIN, 0.1f, 1.0f / 3.0f};
    for (int i = 0; i < 900; ++i) r.waveform.peaks.push_back(bits_f32());
    return r;
}

TEST(ReportJson, RoundTripIsBitExact) {
    // A fixed seed makes the 50 reports the same on every run, so a failure can be repeated.
    std::mt19937_64 rng(42);
    for (int i = 0; i < 50; ++i) {
        const Report r = random_report(rng);
        const auto text = written(r);
        const auto back = read_report(parsed(text));
        ASSERT_TRUE(back.ok()) << back.error().joined() << " in " << text;
        EXPECT_EQ(*back, r);
        EXPECT_EQ(written(*back), text);  // the same text also keeps -0.0 and every single's bits
    }
}

TEST(ReportJson, ReadsTheOtherAcceptedForms) {
    Json json = parsed(KNOWN_JSON);
    // Extra keys anywhere, whole numbers for doubles and singles, a band as a one-key map, tag maps out
    // of order, optional members absent or null, none with a stray detail, empty lists.
    json["extra"] = {{"x", 1}};
    json["probe"]["unknown"] = nullptr;
    json["probe"]["duration_s"] = 10;
    json["probe"].erase("audio_bit_rate");
    json["probe"]["video_codec"] = nullptr;
    json["probe"]["format_tags"] = parsed(R"({"title":"T","Artist":"A","encoder":"Lavf59"})");
    json["voice"]["segments"][2]["llr"] = 3;
    json["voice"]["band"] = parsed(R"({"inconclusive":null})");
    json["provenance"] = parsed(R"({"detail":"x","state":"none"})");
    json["waveform"]["peaks"] = Json::array();
    const auto report = read_report(json);
    ASSERT_TRUE(report.ok()) << report.error().joined();
    Report want = known_report();
    // The erased audio_bit_rate reads as absent and is written back as null, as checked below.
    want.probe.audio_bit_rate.reset();
    want.voice.band = Band::inconclusive;
    want.provenance = Provenance::None{};
    want.waveform.peaks.clear();
    EXPECT_EQ(*report, want);
    const auto rewritten = written(*report);
    EXPECT_EQ(rewritten.find("extra"), std::string::npos);
    EXPECT_NE(rewritten.find(R"("audio_bit_rate":null,"video_codec":null,)"), std::string::npos);
    EXPECT_NE(rewritten.find(R"("format_tags":{"Artist":"A","encoder":"Lavf59","title":"T"})"), std::string::npos);

    // Every record as an array of its members in declaration order.
    Json as_array = Json::array();
    const Json known = parsed(KNOWN_JSON);
    // ordered_json keeps insertion order, so this yields the six members in declaration order:
    // input, probe, voice, provenance, facts, waveform.
    for (const auto& [key, value] : known.items()) as_array.push_back(value);
    // Arrays and objects may be mixed: only the first segment and the provenance become arrays,
    // and the rest of each record stays an object.
    as_array[2]["segments"][0] = parsed("[0.0, 4.0375, 0.1]");
    // A provenance array holds its state tag first, then the five Valid fields in order.
    as_array[3] = parsed(R"(["valid", "gen/1.0", null, "Org", true, false])");
    const auto from_array = read_report(as_array);
    ASSERT_TRUE(from_array.ok()) << from_array.error().joined();
    EXPECT_EQ(*from_array, known_report());
    EXPECT_EQ(read_report(parsed(R"(["none", 1, 2, 3])")).ok(), false);  // a Report needs 6 members
    Json none_array = parsed(KNOWN_JSON);
    none_array["provenance"] = parsed(R"(["none", 1, 2, 3])");
    // For none, array members after the tag are accepted and ignored.
    EXPECT_EQ(read_report(none_array)->provenance, Provenance(Provenance::None{}));
}

// Doubles are rounded to the nearest single, ties to even. 1e39 overflows to infinity. 16777217,
// which is 2^24 + 1, lies halfway between two singles and goes to the even 16777216. A value just
// below the halfway point above FLT_MAX stays FLT_MAX.
TEST(ReportJson, SinglesAreNarrowedToTheNearestValue) {
    Json json = parsed(KNOWN_JSON);
    // Replaces the peaks with the given text and reads the whole report, giving an empty vector on
    // failure.
    const auto peaks_of = [&](std::string_view text) {
        json["waveform"]["peaks"] = parsed(text);
        auto report = read_report(json);
        EXPECT_TRUE(report.ok()) << report.error().joined();
        return report.ok() ? report->waveform.peaks : std::vector<float>{};
    };
    // 3.4028235677973366e38 lies halfway between FLT_MAX and the next power of two, and rounds up.
    const auto peaks = peaks_of("[0.1, 1e39, -1e39, 3.4028235677973366e38, 3.4028235677973362e38, -3.4028235e38, 16777217, -3]");
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(peaks, (std::vector<float>{0.1f, inf, -inf, inf, FLT_MAX, -FLT_MAX, 16777216.0f, -3.0f}));
}

// One table of (changes to the known report's JSON → message). A change replaces the value at a
// JSON pointer by a JSON text, or removes it when the text is empty; the pointer "" replaces the whole.
struct Change {
    const char* pointer;
    const char* json;
};
// Changes are applied in order to a fresh copy of KNOWN_JSON; message is the whole expected error
// text.
struct ReadCase {
    std::vector<Change> changes;
    const char* message;
};

TEST(ReportJson, ReadingFailsWithTheExactMessage) {
    const std::vector<ReadCase> cases = {
        {{{"/provenance", ""}}, "missing field `provenance`"},
        {{{"/provenance", ""}, {"/input", ""}}, "missing field `input`"},
        {{{"/input", "5"}}, "invalid type: integer `5`, expected path string"},
        {{{"/probe/sample_rate", "44100.5"}}, "invalid type: floating point `44100.5`, expected u32"},
        {{{"/probe/sample_rate", "1e3"}}, "invalid type: floating point `1000.0`, expected u32"},
        {{{"/probe/sample_rate", "4294967296"}}, "invalid value: integer `4294967296`, expected u32"},
        {{{"/probe/channels", "-1"}}, "invalid value: integer `-1`, expected u32"},
        {{{"/probe/audio_bit_rate", "-5"}}, "invalid value: integer `-5`, expected u64"},
        {{{"/probe/audio_bit_rate", R"("128")"}}, R"(invalid type: string "128", expected u64)"},
        {{{"/probe/video_codec", "true"}}, "invalid type: boolean `true`, expected a string"},
        {{{"/probe/duration_s", "null"}}, "invalid type: null, expected f64"},
        {{{"/probe/format_tags", "[]"}}, "invalid type: sequence, expected a map"},
        {{{"/probe/audio_tags", R"({"track": 3})"}}, "invalid type: integer `3`, expected a string"},
        // Values are read in the object's key order; missing members are reported afterwards.
        {{{"/probe", R"({"channels": -1, "sample_rate": 1.5})"}}, "invalid value: integer `-1`, expected u32"},
        {{{"/probe", R"({"sample_rate": 1.5, "channels": -1})"}}, "invalid type: floating point `1.5`, expected u32"},
        {{{"/probe", R"({"channels": 2})"}}, "missing field `duration_s`"},
        {{{"/probe", R"("x")"}}, R"(invalid type: string "x", expected struct Probe)"},
        {{{"/probe", "[1, 2]"}}, "invalid length 2, expected struct Probe with 9 elements"},
        {{{"/voice/mean_llr", "null"}}, "invalid type: null, expected f32"},
        {{{"/voice/segments", "{}"}}, "invalid type: map, expected a sequence"},
        {{{"/voice/segments/0", "[0.0, 4.0375, 1, 2]"}}, "invalid length 4, expected fewer elements in array"},
        {{{"/voice/segments/1/llr", R"("a\"b\\c\n\u0007")"}}, R"(invalid type: string "a\"b\\c\n\u{7}", expected f32)"},
        {{{"/voice/band", R"("Inconclusive")"}},
         "unknown variant `Inconclusive`, expected one of `strong_synthetic_indicators`, `weak_synthetic_indicators`, "
         "`inconclusive`, `consistent_with_genuine`"},
        {{{"/voice/band", R"({"Nope": 1})"}},
         "unknown variant `Nope`, expected one of `strong_synthetic_indicators`, `weak_synthetic_indicators`, "
         "`inconclusive`, `consistent_with_genuine`"},
        {{{"/voice/band", "{}"}}, "invalid value: map, expected map with a single key"},
        {{{"/voice/band", R"({"inconclusive": null, "weak_synthetic_indicators": null})"}},
         "invalid value: map, expected map with a single key"},
        {{{"/voice/band", R"({"inconclusive": 1})"}}, "invalid type: integer `1`, expected unit"},
        {{{"/voice/band", "3"}}, "invalid type: integer `3`, expected string or map"},
        {{{"/provenance", R"({"detail": "x"})"}}, "missing field `state`"},
        {{{"/provenance", R"({"state": "valid", "signer_unverified": false})"}}, "missing field `ai_generated`"},
        {{{"/provenance", R"({"ai_generated": "yes", "state": "valid"})"}}, R"(invalid type: string "yes", expected a boolean)"},
        {{{"/provenance", R"({"state": "invalid", "detail": 5})"}}, "invalid type: integer `5`, expected a string"},
        {{{"/provenance", R"({"state": "unreadable"})"}}, "missing field `detail`"},
        {{{"/provenance", R"({"detail": 5, "state": 1})"}}, "invalid type: integer `1`, expected variant identifier"},
        {{{"/provenance", R"({"state": "other"})"}},
         "unknown variant `other`, expected one of `none`, `valid`, `invalid`, `unreadable`"},
        {{{"/provenance", R"("none")"}}, R"(invalid type: string "none", expected internally tagged enum Provenance)"},
        {{{"/provenance", "[]"}}, "missing field `state`"},
        {{{"/provenance", R"(["valid", null, null, null, true])"}},
         "invalid length 4, expected struct variant Provenance::Valid with 5 elements"},
        {{{"/provenance", R"(["valid", null, null, null, true, false, 1])"}}, "invalid length 6, expected 5 elements in sequence"},
        {{{"/provenance", R"(["invalid"])"}}, "invalid length 0, expected struct variant Provenance::Invalid with 1 element"},
        {{{"/provenance", R"(["unreadable", "a", "b"])"}}, "invalid length 2, expected 1 element in sequence"},
        {{{"/facts/1", R"("x")"}}, R"(invalid type: string "x", expected struct Fact)"},
        {{{"/facts/1", R"(["a", "b"])"}}, "invalid length 2, expected struct Fact with 3 elements"},
        {{{"/waveform", "[]"}}, "invalid length 0, expected struct Waveform with 1 element"},
        {{{"/waveform/peaks/0", "true"}}, "invalid type: boolean `true`, expected f32"},
        {{{"", R"("x")"}}, R"(invalid type: string "x", expected struct Report)"},
        {{{"", "[1, 2, 3, 4, 5]"}}, "invalid type: integer `1`, expected path string"},
        {{{"", R"(["a", 2, 3, 4, 5])"}}, "invalid type: integer `2`, expected struct Probe"},
    };
    // Each case starts again from KNOWN_JSON, so earlier changes never carry over.
    for (const auto& c : cases) {
        Json json = parsed(KNOWN_JSON);
        std::string shown;
        for (const auto& change : c.changes) {
            // Collects the changes so a failing case can be told apart in the output.
            shown += std::string(change.pointer) + "=" + change.json + " ";
            const Json::json_pointer pointer(change.pointer);
            // An empty text, whose first byte is the terminator, means remove: the member named by
            // the pointer's last token is erased from its parent.
            if (*change.json)
                json[pointer] = parsed(change.json);
            else
                json[pointer.parent_pointer()].erase(pointer.back());
        }
        const auto report = read_report(json);
        ASSERT_FALSE(report.ok()) << shown;
        EXPECT_EQ(report.error().joined(), c.message) << shown;
        // However deep the bad value sits, the failure is a single frame, with no outer frames
        // added.
        EXPECT_EQ(report.error().frames().size(), 1u) << shown;
    }
}

// Builds Report arrays from KNOWN_JSON in member order. With five members the error names the
// struct and its six elements; with seven it only says fewer elements were expected.
TEST(ReportJson, ReportArrayOfTheWrongLength) {
    Json six = Json::array();
    const Json known = parsed(KNOWN_JSON);
    for (const auto& [key, value] : known.items()) six.push_back(value);
    Json five = six;
    five.erase(5);
    Json seven = six;
    seven.push_back(1);
    EXPECT_EQ(read_report(five).error().joined(), "invalid length 5, expected struct Report with 6 elements");
    EXPECT_EQ(read_report(seven).error().joined(), "invalid length 7, expected fewer elements in array");
}

}  // namespace
}  // namespace tesmar
