/*
 * Tests how ffprobe's JSON description becomes a Probe, how a Probe becomes the ordered rows of
 * facts, and how run_ffprobe runs the program. probe_from_json is checked on hand-written JSON
 * that described wraps around one audio stream and a format object. build_facts is checked on
 * Probe values filled in by hand. run_ffprobe is checked against shell scripts for failures,
 * arguments, time and size limits, and refused inputs. The ProbeRealFiles tests run the system
 * ffprobe on files made with ffmpeg at test time and pass the result through both steps.
 * stated_audio_duration is checked for telling a length the file states apart from one ffprobe
 * estimated.
 */
#include <clocale>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json_reader.hpp"
#include "fake_tools.hpp"
#include "platform/process.hpp"
#include "tesmar/facts.hpp"
#include "test_support/fixtures.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A parse failure is recorded and replaced by null JSON, so the test can go on.
nlohmann::ordered_json json(std::string_view text) {
    auto parsed = common::read_json(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : nlohmann::ordered_json();
}

// The description of one audio stream with `audio` spliced into it, a format with `format`.
std::string described(std::string_view audio, std::string_view format = "", std::string_view extra_streams = "") {
    std::string text = R"({"streams":[)" + std::string(extra_streams) + R"({"codec_type":"audio")";
    if (!audio.empty()) text += "," + std::string(audio);
    text += R"(}],"format":{)" + std::string(format) + "}}";
    return text;
}

Probe probe_of(const std::string& text) {
    auto probe = probe_from_json(json(text));
    EXPECT_TRUE(probe.ok()) << text;
    return probe.ok() ? *probe : Probe{};
}

TEST(ProbeFromJson, NumbersFollowTheStrictDecimalRules) {
    // Only a JSON string of decimal digits, optionally with a leading plus, gives a rate. A
    // decimal point, a leading space, a bare JSON number, 4294967296 (one past the 32-bit range),
    // N/A or a missing key all give 0.
    const struct {
        const char* audio;
        std::uint32_t sample_rate;
    } rates[] = {{R"("sample_rate":"48000")", 48000}, {R"("sample_rate":"+48000")", 48000},
                 {R"("sample_rate":"48000.0")", 0},   {R"("sample_rate":" 48000")", 0},
                 {R"("sample_rate":48000)", 0},       {R"("sample_rate":"4294967296")", 0},
                 {R"("sample_rate":"N/A")", 0},       {"", 0}};
    for (const auto& c : rates) EXPECT_EQ(probe_of(described(c.audio)).sample_rate, c.sample_rate) << c.audio;

    // Durations must also be JSON strings, but they accept an exponent, a minus sign, inf and NaN.
    // A leading space, N/A or a bare number gives 0.
    const struct {
        const char* format;
        double duration;
    } durations[] = {{R"("duration":"12.5")", 12.5}, {R"("duration":"N/A")", 0.0},  {R"("duration":"+1e3")", 1000.0},
                     {R"("duration":" 1")", 0.0},    {R"("duration":12.5)", 0.0},   {R"("duration":"-2")", -2.0},
                     {R"("duration":"inf")", std::numeric_limits<double>::infinity()}, {"", 0.0}};
    for (const auto& c : durations) EXPECT_EQ(probe_of(described("", c.format)).duration_s, c.duration) << c.format;
    EXPECT_TRUE(std::isnan(probe_of(described("", R"("duration":"NaN")")).duration_s));

    // channels must be a JSON integer. A negative value, a float or a string gives 0, while
    // 4294967298 comes out as 2, which is 4294967298 minus 4294967296.
    const struct {
        const char* audio;
        std::uint32_t channels;
    } channels[] = {{R"("channels":6)", 6}, {R"("channels":-1)", 0}, {R"("channels":2.0)", 0},
                    {R"("channels":"2")", 0}, {R"("channels":4294967298)", 2}, {"", 0}};
    for (const auto& c : channels) EXPECT_EQ(probe_of(described(c.audio)).channels, c.channels) << c.audio;

    EXPECT_EQ(probe_of(described(R"("bit_rate":"127999")")).audio_bit_rate, 127999u);
    // A bit rate that is not numeric leaves the field without a value, not 0.
    EXPECT_EQ(probe_of(described(R"("bit_rate":"N/A")")).audio_bit_rate, std::nullopt);
}

// A desktop toolkit may switch the process to the user's locale; durations must still read the
// same. The locale is compiled into a private folder so that the machine needs no generated locales.
TEST(ProbeFromJson, DurationsIgnoreADecimalCommaLocale) {
    test_support::TempDir dir;
    // localedef builds the locale into the temporary folder, and LOCPATH makes setlocale look
    // there.
    const auto built = platform::run_and_capture("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
    ASSERT_TRUE(built.ok()) << built.error().joined();
    test_support::ScopedEnv locpath("LOCPATH", dir.path().string());
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << built->stderr_bytes;
    const struct {
        const char* format;
        double duration;
    } durations[] = {{R"("duration":"12.5")", 12.5},
                     {R"("duration":"1.5e400")", std::numeric_limits<double>::infinity()},
                     {R"("duration":"-1.5e400")", -std::numeric_limits<double>::infinity()},
                     {R"("duration":"1.5e-400")", 0.0}};
    // The results are gathered first so LC_NUMERIC goes back to "C" straight after parsing, before
    // the comparisons. Out-of-range exponents give ±infinity or 0.
    std::vector<double> got;
    for (const auto& c : durations) got.push_back(probe_of(described("", c.format)).duration_s);
    std::setlocale(LC_NUMERIC, "C");
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], durations[i].duration) << durations[i].format;
}

TEST(ProbeFromJson, StreamsTextsAndTags) {
    // Only string tag values are kept, so the number, the null and the nested object are dropped.
    // The expected maps list the kept tags by key.
    const auto p = probe_of(described(R"("codec_name":"aac","tags":{"title":"T","track":3,"z":null,"encoder":"E"})",
                                      R"("format_name":"mov,mp4","tags":{"b":"2","a":"1","n":{"x":1}})",
                                      R"({"codec_type":"video","codec_name":"mjpeg"},{"codec_type":7},)"));
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_EQ(p.format_name, "mov,mp4");
    EXPECT_EQ(p.video_codec, std::nullopt);  // a cover picture is not a video track
    EXPECT_EQ(p.audio_tags, (TagMap{{"encoder", "E"}, {"title", "T"}}));
    EXPECT_EQ(p.format_tags, (TagMap{{"a", "1"}, {"b", "2"}}));

    // Missing codec and format names become "?". A video stream with no codec name still counts as
    // video.
    const auto defaults = probe_of(described("", "", R"({"codec_type":"video"},)"));
    EXPECT_EQ(defaults.audio_codec, "?");
    EXPECT_EQ(defaults.format_name, "?");
    EXPECT_EQ(defaults.video_codec, "?");  // a video stream without a codec name is real video
    EXPECT_THAT(defaults.format_tags, IsEmpty());

    // The png stream is passed over and the later h264 stream is reported.
    const auto video = probe_of(described("", "", R"({"codec_type":"video","codec_name":"png"},{"codec_type":"video","codec_name":"h264"},)"));
    EXPECT_EQ(video.video_codec, "h264");
    EXPECT_THAT(probe_of(described("", R"("tags":"not an object")")).format_tags, IsEmpty());

    // Each of these shapes lacks an audio stream and gets the same error.
    for (const char* text : {R"({"streams":[{"codec_type":"video"}]})", R"({"streams":{}})", "[]", "null", "{}"}) {
        const auto none = probe_from_json(json(text));
        ASSERT_FALSE(none.ok()) << text;
        EXPECT_EQ(none.error().joined(), "no audio stream in file");
    }
}

// Each row becomes one "label | value | note" string, so a whole table can be compared at once.
std::vector<std::string> rows(const std::vector<Fact>& facts) {
    std::vector<std::string> out;
    for (const auto& f : facts) out.push_back(f.label + " | " + f.value + " | " + f.note);
    return out;
}

TEST(BuildFacts, RowsInOrderWithTheirConditions) {
    Probe p;
    p.format_name = "mov,mp4";
    p.audio_codec = "aac";
    p.sample_rate = 44100;
    p.channels = 2;
    p.audio_bit_rate = 127999;
    p.video_codec = "h264";
    p.format_tags = {{"encoder", "Lavf"}, {"creation_time", "2024-01-01"}, {"artist", "A"}, {"comment", ""}};
    p.audio_tags = {{"title", "T"}, {"artist", "ignored"}, {"handler_name", "SoundHandler"}};
    // The bit rate 127999 is shown as 127 kb/s because the division by 1000 drops the remainder.
    // The audio stream's artist is not shown because the format already has one, while the empty
    // comment still gets a row.
    EXPECT_THAT(rows(build_facts(p)),
                ElementsAre("Container | mov,mp4 | ", "Audio | aac \u00B7 44100 Hz \u00B7 stereo | ", "Audio bit rate | 127 kb/s | ",
                            "Video track | h264 | Only the audio track is analyzed.", "Encoder tag | Lavf | ",
                            "Created | 2024-01-01 | ", "Tag: artist | A | ", "Tag: title | T | ", "Tag: comment |  | ",
                            "Tag: handler_name | SoundHandler | "));

    Probe bare;
    bare.format_name = "wav";
    bare.audio_codec = "pcm_s16le";
    bare.sample_rate = 22050;
    bare.channels = 1;
    bare.audio_tags = {{"encoder", "from the stream"}, {"creation_time", "ignored here"}};
    // With no format tags, the encoder row takes the audio stream's tag but the creation time does
    // not, so no bit rate or video row appears and Created reads "no timestamp".
    EXPECT_THAT(rows(build_facts(bare)),
                ElementsAre("Container | wav | ",
                            "Audio | pcm_s16le \u00B7 22050 Hz \u00B7 mono | Mono at this sample rate is common for both speech "
                            "tools and voice generators.",
                            "Encoder tag | from the stream | ",
                            "Created | no timestamp | A missing creation time often just means the file was converted or exported."));
}

TEST(BuildFacts, ChannelTextsAndTheMonoNote) {
    // Index 1 is the Audio row. Mono gets its note at 16000 and 24000 Hz but not at 48000, and the
    // 24000 case checks only the "mono" ending.
    const struct {
        std::uint32_t rate, channels;
        const char* value_end;
        bool note;
    } cases[] = {{16000, 1, "16000 Hz \u00B7 mono", true}, {24000, 1, "mono", true}, {48000, 1, "48000 Hz \u00B7 mono", false},
                 {16000, 2, "stereo", false},           {48000, 6, "6 channels", false}, {0, 0, "0 Hz \u00B7 0 channels", false}};
    for (const auto& c : cases) {
        Probe p;
        p.sample_rate = c.rate;
        p.channels = c.channels;
        const auto audio = build_facts(p)[1];
        EXPECT_TRUE(audio.value.ends_with(c.value_end)) << audio.value;
        EXPECT_EQ(!audio.note.empty(), c.note) << audio.value;
    }
    Probe untagged;
    const auto facts = build_facts(untagged);
    // An empty Probe has no bit rate or video row, so index 2 is the encoder row.
    EXPECT_EQ(facts[2].value, "none");
    EXPECT_EQ(facts[2].note, "Recordings from phones and cameras usually carry an encoder or device tag.");
}

using RunFfprobe = testing::NoChildLeft;

// A fake ffprobe in a temporary folder.
struct FakeProbe {
    // dir is declared before the constructor body writes into it, and members are built in
    // declaration order.
    test_support::TempDir dir;
    fs::path program() const { return dir / "ffprobe"; }
    explicit FakeProbe(std::string_view body) { test_support::write_executable(program(), "#!/bin/sh\n" + std::string(body)); }
};

TEST_F(RunFfprobe, FailuresOfTheProgram) {
    // Standard error is trimmed to the text shown, and a signal leaves the reason empty. Output
    // that is not JSON gives the parser's message with its position. Each error has exactly one
    // frame.
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {"printf 'No such file\\r\\n' >&2; exit 1", "ffprobe failed: No such file"},
        {"printf '  \\302\\240 bad \\377 input\\n\\n' >&2; exit 3", "ffprobe failed: bad \xEF\xBF\xBD input"},
        {"kill -SEGV $$", "ffprobe failed: "},
        {"echo '{\"streams\": [}'", "expected value at line 1 column 14"},
        {"echo '{} {}'", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) {
        FakeProbe fake(c.body);
        const auto result = run_ffprobe(fake.program(), "/some/file.wav");
        ASSERT_FALSE(result.ok()) << c.body;
        EXPECT_EQ(result.error().joined(), c.error);
        EXPECT_EQ(result.error().frames().size(), 1u);
    }
    FakeProbe silent("exit 0");
    const auto empty = run_ffprobe(silent.program(), "/some/file.wav");
    ASSERT_FALSE(empty.ok());
    // Empty output fails exactly as parsing an empty string does.
    EXPECT_EQ(empty.error().joined(), common::read_json("").error().joined());

    const auto missing = run_ffprobe("/nonexistent/ffprobe", "/some/file.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().joined(), "running ffprobe: No such file or directory (os error 2)");
}

TEST_F(RunFfprobe, CommandLineAndALoudStandardError) {
    // A megabyte on standard error before the answer must not stall either side.
    FakeProbe fake(R"(printf '%s\n' "$@" > "$(dirname "$0")/args"; head -c 1048576 /dev/zero | tr '\0' x >&2; echo '{"ok": true}')");
    // The relative path goes in with "./" in front, and the answer is read back as JSON.
    const auto relative = run_ffprobe(fake.program(), "-rel.wav");
    ASSERT_TRUE(relative.ok()) << relative.error().joined();
    EXPECT_EQ(relative->dump(), R"({"ok":true})");
    std::ifstream args(fake.dir / "args");
    std::stringstream text;
    text << args.rdbuf();
    EXPECT_EQ(text.str(), "-v\nerror\n-show_format\n-show_streams\n-of\njson\n./-rel.wav\n");
    // The second run rewrites args, and an absolute path is passed unchanged.
    ASSERT_TRUE(run_ffprobe(fake.program(), "/abs/x.wav").ok());
    std::ifstream again(fake.dir / "args");
    std::stringstream second;
    second << again.rdbuf();
    EXPECT_TRUE(second.str().ends_with("\njson\n/abs/x.wav\n"));
}

// Probes a file made at test time with the distribution's ffprobe.
Probe probed(const fs::path& file) {
    auto description = run_ffprobe("/usr/bin/ffprobe", file);
    EXPECT_TRUE(description.ok()) << description.error().joined();
    if (!description.ok()) return {};
    auto probe = probe_from_json(*description);
    EXPECT_TRUE(probe.ok()) << probe.error().joined();
    return probe.ok() ? *probe : Probe{};
}

TEST(ProbeRealFiles, Mp3WithTags) {
    test_support::TempDir dir;
    // The 128k setting shows up as a bit rate of 128000 and as the "128 kb/s" row.
    test_support::sine_audio(dir / "a.mp3", 1.0, 44100, 2,
                             {"-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "artist=Ann", "-metadata", "title=Talk",
                              "-metadata", "album=Rec"});
    const auto p = probed(dir / "a.mp3");
    EXPECT_EQ(p.format_name, "mp3");
    EXPECT_EQ(p.audio_codec, "mp3");
    EXPECT_EQ(p.sample_rate, 44100u);
    EXPECT_EQ(p.channels, 2u);
    EXPECT_EQ(p.audio_bit_rate, 128000u);
    EXPECT_EQ(p.video_codec, std::nullopt);
    const auto facts = rows(build_facts(p));
    EXPECT_THAT(facts, ::testing::Contains("Tag: artist | Ann | "));
    EXPECT_THAT(facts, ::testing::Contains("Tag: album | Rec | "));
    EXPECT_THAT(facts, ::testing::Contains("Tag: title | Talk | "));
    EXPECT_THAT(facts, ::testing::Contains("Audio bit rate | 128 kb/s | "));
    EXPECT_THAT(facts, ::testing::Contains(::testing::StartsWith("Encoder tag | Lavf")));
}

TEST(ProbeRealFiles, M4aCoverPictureIsNotVideo) {
    test_support::TempDir dir;
    test_support::run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", (dir / "cover.png").string()});
    // Marked attached_pic, the png stream is a cover picture, so there is no video codec and no
    // Video track row.
    test_support::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", (dir / "cover.png").string(), "-map", "0", "-map",
                              "1", "-c:a", "aac", "-c:v", "png", "-disposition:v", "attached_pic", (dir / "a.m4a").string()});
    const auto p = probed(dir / "a.m4a");
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_EQ(p.video_codec, std::nullopt);
    EXPECT_THAT(rows(build_facts(p)), ::testing::Not(::testing::Contains(::testing::StartsWith("Video track"))));
}

TEST(ProbeRealFiles, Mp4WithH264AndAac) {
    test_support::TempDir dir;
    test_support::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-f", "lavfi", "-i",
                              "sine=duration=1", "-c:v", "libx264", "-c:a", "aac", (dir / "a.mp4").string()});
    const auto p = probed(dir / "a.mp4");
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_codec, "aac");
    EXPECT_THAT(rows(build_facts(p)), ::testing::Contains("Video track | h264 | Only the audio track is analyzed."));
    // handler_name comes from the audio stream's tags.
    EXPECT_THAT(rows(build_facts(p)), ::testing::Contains("Tag: handler_name | SoundHandler | "));
}

TEST(ProbeRealFiles, EspeakSpeechIsMonoAt22050) {
    test_support::TempDir dir;
    test_support::speech_wav(dir / "s.wav", "This is a short test recording.");
    const auto p = probed(dir / "s.wav");
    EXPECT_EQ(p.format_name, "wav");
    EXPECT_EQ(p.sample_rate, 22050u);
    EXPECT_EQ(p.channels, 1u);
    EXPECT_GT(p.duration_s, 1.0);
    EXPECT_EQ(build_facts(p)[1].note, "Mono at this sample rate is common for both speech tools and voice generators.");
}


// ---- what the probe refuses to wait for ----

TEST_F(RunFfprobe, AHungOrFloodingProbeIsKilledWithWhatItStarted) {
    using namespace std::chrono_literals;
    const std::string start(testing::START_BACKGROUND);
    // With a 30 s limit, the size cap of 8388608 bytes (8 × 1048576) ends the yes case before the
    // time runs out.
    const struct {
        std::string body;
        std::chrono::milliseconds limit;
        const char* error;
    } cases[] = {
        {start + "exec sleep 60", 1500ms, "running ffprobe: did not finish within 1.5 s"},
        // It answers and ends, but what it started keeps its output open.
        {start + "echo '{}'", 1500ms, "running ffprobe: did not finish within 1.5 s"},
        {start + "exec yes", 30000ms, "running ffprobe: wrote more than 8388608 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        FakeProbe fake(c.body);
        const auto result = run_ffprobe(fake.program(), "/some/file.wav", c.limit);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().joined(), c.error);
        // started_process_ended checks that what the script started in the background was ended as
        // well.
        EXPECT_TRUE(testing::started_process_ended(fake.dir.path()));
    }
}

TEST_F(RunFfprobe, AnythingButARegularFileIsRefusedWithoutRunningIt) {
    FakeProbe fake(R"(touch "$(dirname "$0")/ran"; exec sleep 60)");
    const fs::path fifo = fake.dir / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a character device and a directory are each refused by path.
    for (const fs::path& path : {fifo, fs::path("/dev/null"), fake.dir.path()}) {
        const auto result = run_ffprobe(fake.program(), path);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().joined(), "not a regular file: " + path.string());
    }
    // No "ran" file shows that ffprobe never ran for any of them.
    EXPECT_FALSE(fs::exists(fake.dir / "ran"));
}

TEST(ProbeFromJson, PlaylistsAndConcatenationListsAreRefused) {
    const struct {
        const char* format_name;
        bool refused;
    } cases[] = {{"hls", true}, {"concat", true}, {"dash", true}, {"imf", true}, {"sdp", true}, {"x,hls", true},
                 {"wav", false}, {"mov,mp4,m4a,3gp,3g2,mj2", false}, {"hlsx", false}, {"", false}};
    for (const auto& c : cases) {
        const auto probe = probe_from_json(json(R"({"streams":[{"codec_type":"audio"}],"format":{"format_name":")" +
                                                std::string(c.format_name) + "\"}}"));
        EXPECT_EQ(probe.ok(), !c.refused) << c.format_name;
        if (c.refused) {
            EXPECT_EQ(probe.error().joined(),
                      std::string("playlists and concatenation lists are not analysed (format ") + c.format_name + ")");
        }
    }
}

TEST(StatedAudioDuration, OnlyALengthTheFileStates) {
    const auto describe = [](std::string_view stream, std::string_view format) {
        // The video stream's 99.0 and the format's 50.0 are there so only the audio stream's own
        // duration can be the answer.
        return json(R"({"streams":[{"codec_type":"video","duration":"99.0"},{"codec_type":"audio")" + std::string(stream) +
                    R"(}],"format":{"duration":"50.0")" + std::string(format) + "}}");
    };
    const struct {
        const char* name;
        nlohmann::ordered_json description;
        std::optional<double> stated;
    } cases[] = {
        {"the audio stream's own length", describe(R"(,"duration":"12.5")", ""), 12.5},
        {"no length", describe("", ""), std::nullopt},
        {"N/A", describe(R"(,"duration":"N/A")", ""), std::nullopt},
        {"stated, the bit rate disagrees", describe(R"(,"duration":"60.0","bit_rate":"32000")", R"(,"size":"48000")"), 60.0},
        // 240,000 bytes at 32 kb/s are 60 s: ffprobe's estimate, not a length the file states.
        {"estimated from the bit rate", describe(R"(,"duration":"60.0","bit_rate":"32000")", R"(,"size":"240000")"),
         std::nullopt},
        {"no audio stream", json(R"({"streams":[{"codec_type":"video","duration":"9.0"}]})"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stated_audio_duration(c.description), c.stated) << c.name;
}

}  // namespace
}  // namespace tesmar
