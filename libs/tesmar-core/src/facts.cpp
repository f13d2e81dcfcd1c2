/*
 * Turns ffprobe's JSON description of a media file into a Probe, and a Probe into labelled Facts
 * for display. run_ffprobe rejects existing non-regular files, runs the tool with a time and
 * output limit, and parses its stdout as JSON. probe_from_json picks the first audio stream and
 * the first video stream that is not cover art, refuses playlist formats and files without audio,
 * and parses numeric strings strictly. build_facts reads only that Probe. stated_audio_duration
 * works on the same JSON separately. The helpers treat a missing or wrongly typed member as
 * absent, not as an error.
 */
#include "tesmar/facts.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <sys/stat.h>
#include <cstdlib>
#include <string_view>

#include "common/json_reader.hpp"
#include "common/utf8.hpp"
#include "platform/process.hpp"

namespace tesmar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Null when `object` is not an object or lacks `key`; otherwise a pointer into `object`, valid
// only while it lives.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Only a JSON string counts, so a member stored as the number 44100 rather than "44100" reads as
// absent.
std::optional<std::string> string_member(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// An optional "+", then one or more digits, in range; nothing else.
template <class Unsigned>
std::optional<Unsigned> parse_unsigned(std::string_view text) {
    // from_chars takes no leading '+', so one is dropped here; "++5" still fails the digit check
    // below, as do "-5" and " 5".
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    Unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An out-of-range value such as "4294967296" for a 32-bit type fails here with
    // result_out_of_range, and callers then fall back to 0 or leave the field empty.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Decimal floating point with an optional sign, fraction and exponent, or the words for infinity
// and NaN; a value beyond the range reads as infinity (or zero), like the standard conversion.
std::optional<double> parse_double(std::string_view text) {
    // from_chars rejects a leading '+', so it is stripped, but not from "+-1", which then fails
    // the end check below.
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;  // no "nan(...)"
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects trailing text such as "1.5s"; the whole view must be consumed.
    if (end != text.data() + text.size()) return std::nullopt;
    // On a range error from_chars leaves `value` untouched but still reports the end of the match,
    // so "1e400" reaches this branch and strtod_l supplies infinity, or zero for a tiny value.
    if (ec == std::errc::result_out_of_range) {
        // strtod reads "." only in the C locale, and a GUI toolkit may have switched the process to
        // one with a decimal comma.
        static const locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", locale_t{});
        // newlocale runs once because of the static; if it failed, every out-of-range text reads
        // as unparsable.
        if (c_locale == locale_t{}) return std::nullopt;
        return ::strtod_l(std::string(text).c_str(), nullptr, c_locale);
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// The string-valued members of a `tags` object; anything else is dropped.
TagMap tags_of(const Json& object) {
    TagMap tags;
    const Json* t = member(object, "tags");
    if (t == nullptr || !t->is_object()) return tags;
    for (const auto& [key, value] : t->items())
        if (value.is_string()) tags[key] = value.get<std::string>();
    return tags;
}

// An attached picture shows up as a video stream with an image codec; such streams are not counted
// as video.
bool is_cover_art(const Json& stream) {
    const auto codec = string_member(stream, "codec_name");
    return codec && (*codec == "png" || *codec == "bmp" || *codec == "gif" || *codec == "mjpeg");
}

// A missing, non-integer (including 2.0) or negative channel count gives 0.
std::uint32_t channels_of(const Json& stream) {
    const Json* v = member(stream, "channels");
    if (v == nullptr || !v->is_number_integer()) return 0;
    if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());  // its low 32 bits
    const auto signed_value = v->get<std::int64_t>();
    return signed_value < 0 ? 0 : static_cast<std::uint32_t>(signed_value);
}

// Any count other than 1 or 2 is spelled out, so 0 gives "0 channels" and 6 gives "6 channels".
std::string channel_text(std::uint32_t channels) {
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return std::to_string(channels) + " channels";
}

// Exact, case-sensitive key match; the pointer stays valid while `tags` is unchanged.
const std::string* find_tag(const TagMap& tags, const std::string& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? nullptr : &it->second;
}

// The container's tag, else the audio stream's.
const std::string* either_tag(const Probe& probe, const std::string& key) {
    if (const auto* v = find_tag(probe.format_tags, key)) return v;
    return find_tag(probe.audio_tags, key);
}

// The first stream whose codec_type is `type`.
const Json* first_stream(const Json& description, std::string_view type) {
    const Json* streams = member(description, "streams");
    if (streams == nullptr || !streams->is_array()) return nullptr;
    for (const auto& stream : *streams)
        if (string_member(stream, "codec_type") == type) return &stream;
    return nullptr;
}

// Formats whose entries name other files or addresses, which the tools would then read.
bool is_playlist_format(std::string_view names) {
    // `<=` lets the text after the last comma, or an empty input, be checked as one more name.
    for (std::size_t start = 0; start <= names.size();) {
        const std::size_t end = std::min(names.find(',', start), names.size());
        const std::string_view name = names.substr(start, end - start);
        for (const std::string_view listed : {"hls", "applehttp", "dash", "concat", "imf", "sdp"})
            if (name == listed) return true;
        // After the last name `start` becomes size + 1, which ends the loop.
        start = end + 1;
    }
    return false;
}

}  // namespace

// A failed stat returns success, so a missing path is left for the tool to report; only an
// existing file that is not regular, such as a directory or FIFO, is refused. stat follows
// symlinks.
common::Result<void> check_not_special_file(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
    return common::Error("not a regular file: " + common::utf8_lossy(path.string()));
}

std::string tool_path_argument(const fs::path& path) {
    // A relative name gets "./" so the tool sees a path even for "-v.wav" or a name with a colon
    // that it could take as an option or protocol prefix.
    if (path.is_relative()) return "./" + path.string();
    return path.string();
}

common::Result<Json> run_ffprobe(const fs::path& ffprobe, const fs::path& path, std::chrono::milliseconds time_limit) {
    if (auto checked = check_not_special_file(path); !checked) return std::move(checked).error();
    // "-v error" limits stderr to errors, which become the message below when the tool exits
    // unsuccessfully.
    auto run = platform::run_and_capture(
        ffprobe, {"-v", "error", "-show_format", "-show_streams", "-of", "json", tool_path_argument(path)},
        platform::CaptureLimits{time_limit, PROBE_OUTPUT_LIMIT});
    if (!run) return std::move(run).error().context("running ffprobe");
    if (!run->status.success()) {
        const auto message = common::utf8_lossy(run->stderr_bytes);
        return common::Error("ffprobe failed: " + std::string(common::trim_unicode_whitespace(message)));
    }
    return common::read_json(run->stdout_bytes);
}

// The playlist check comes before the audio check, so a playlist without audio reports the
// playlist error.
common::Result<Probe> probe_from_json(const Json& description) {
    // A static empty array gives `streams` a reference that stays valid when the description has
    // none.
    static const Json no_streams = Json::array();
    const Json* listed = member(description, "streams");
    const Json& streams = listed != nullptr && listed->is_array() ? *listed : no_streams;

    const Json* audio = nullptr;
    const Json* video = nullptr;
    for (const auto& stream : streams) {
        const auto type = string_member(stream, "codec_type");
        if (!type) continue;
        if (audio == nullptr && *type == "audio") audio = &stream;
        if (video == nullptr && *type == "video" && !is_cover_art(stream)) video = &stream;
    }
    static const Json no_format = Json::object();
    const Json* format_member = member(description, "format");
    // A non-object `format` is harmless: member() returns null for it, so every field below reads
    // as absent.
    const Json& format = format_member != nullptr ? *format_member : no_format;
    if (const auto names = string_member(format, "format_name"); names && is_playlist_format(*names))
        return common::Error("playlists and concatenation lists are not analysed (format " + *names + ")");
    if (audio == nullptr) return common::Error("no audio stream in file");

    Probe probe;
    const auto duration = string_member(format, "duration");
    // A missing or unparsable duration gives 0; "nan" or "inf" parse and are kept as they are.
    probe.duration_s = duration ? parse_double(*duration).value_or(0.0) : 0.0;
    const auto rate = string_member(*audio, "sample_rate");
    probe.sample_rate = rate ? parse_unsigned<std::uint32_t>(*rate).value_or(0) : 0;
    probe.channels = channels_of(*audio);
    probe.audio_codec = string_member(*audio, "codec_name").value_or("?");
    // audio_bit_rate stays empty when the member is absent or not a plain unsigned integer string.
    if (const auto bit_rate = string_member(*audio, "bit_rate")) probe.audio_bit_rate = parse_unsigned<std::uint64_t>(*bit_rate);
    if (video != nullptr) probe.video_codec = string_member(*video, "codec_name").value_or("?");
    probe.format_name = string_member(format, "format_name").value_or("?");
    probe.format_tags = tags_of(format);
    probe.audio_tags = tags_of(*audio);
    return probe;
}

// The audio stream's own duration, dropped when it is not positive and finite, and also when it
// lies within 2% of size * 8 / bit_rate. Example: size 1000000, bit_rate 128000 gives 62.5 s; a
// stated 62.0 is within 1.24 and is dropped, a stated 120 is returned.
std::optional<double> stated_audio_duration(const Json& description) {
    const Json* audio = first_stream(description, "audio");
    if (audio == nullptr) return std::nullopt;
    const auto duration_text = string_member(*audio, "duration");
    const double duration = duration_text ? parse_double(*duration_text).value_or(0.0) : 0.0;
    // `!(duration > 0)` also catches NaN.
    if (!(duration > 0) || !std::isfinite(duration)) return std::nullopt;
    // Without a length in the container, ffprobe divides the file's size by the first frame's bit
    // rate, which for a variable bit rate can be far off either way.
    const Json* format = member(description, "format");
    const auto size_text = format != nullptr ? string_member(*format, "size") : std::nullopt;
    const auto size = size_text ? parse_unsigned<std::uint64_t>(*size_text) : std::nullopt;
    const auto bit_rate_text = string_member(*audio, "bit_rate");
    const auto bit_rate = bit_rate_text ? parse_unsigned<std::uint64_t>(*bit_rate_text) : std::nullopt;
    // Without a size, a bit rate, or with a bit rate of zero, no estimate exists and the stated
    // duration is returned.
    if (size && bit_rate && *bit_rate > 0) {
        const double from_bit_rate = static_cast<double>(*size) * 8.0 / static_cast<double>(*bit_rate);
        if (std::abs(from_bit_rate - duration) <= 0.02 * duration) return std::nullopt;
    }
    return duration;
}

// Rows come in a fixed order: Container, Audio, then bit rate and video track when present,
// Encoder tag, Created, then any of the listed tags.
std::vector<Fact> build_facts(const Probe& probe) {
    std::vector<Fact> facts;
    facts.push_back({"Container", probe.format_name, ""});

    const bool speech_rate = probe.sample_rate == 16000 || probe.sample_rate == 24000 || probe.sample_rate == 22050;
    // Joined with middle dots, e.g. "aac · 44100 Hz · stereo".
    facts.push_back({"Audio",
                     probe.audio_codec + " \u00B7 " + std::to_string(probe.sample_rate) + " Hz \u00B7 " +
                         channel_text(probe.channels),
                     probe.channels == 1 && speech_rate
                         ? "Mono at this sample rate is common for both speech tools and voice generators."
                         : ""});

    // Integer division truncates: 127999 b/s shows as "127 kb/s".
    if (probe.audio_bit_rate) facts.push_back({"Audio bit rate", std::to_string(*probe.audio_bit_rate / 1000) + " kb/s", ""});
    if (probe.video_codec) facts.push_back({"Video track", *probe.video_codec, "Only the audio track is analyzed."});

    if (const auto* encoder = either_tag(probe, "encoder"))
        facts.push_back({"Encoder tag", *encoder, ""});
    else
        facts.push_back({"Encoder tag", "none", "Recordings from phones and cameras usually carry an encoder or device tag."});

    // Only the container's creation_time is read, never the audio stream's.
    if (const auto* created = find_tag(probe.format_tags, "creation_time"))
        facts.push_back({"Created", *created, ""});
    else
        facts.push_back({"Created", "no timestamp", "A missing creation time often just means the file was converted or exported."});

    // Each key is a std::string because find_tag takes one; keys absent from both tag maps add no
    // row.
    for (const std::string key : {"artist", "album", "title", "comment", "handler_name", "com.apple.quicktime.model"})
        if (const auto* value = either_tag(probe, key)) facts.push_back({"Tag: " + key, *value, ""});
    return facts;
}

}  // namespace tesmar
