#include "tesmar/facts.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <string_view>

#include "common/json_reader.hpp"
#include "common/utf8.hpp"
#include "platform/process.hpp"

namespace tesmar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// An optional "+", then one or more digits, in range; nothing else.
template <class Unsigned>
std::optional<Unsigned> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    Unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Decimal floating point with an optional sign, fraction and exponent, or the words for infinity
// and NaN; a value beyond the range reads as infinity (or zero), like the standard conversion.
std::optional<double> parse_double(std::string_view text) {
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;  // no "nan(...)"
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // strtod reads "." only in the C locale, and a GUI toolkit may have switched the process to
        // one with a decimal comma.
        static const locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", locale_t{});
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

bool is_cover_art(const Json& stream) {
    const auto codec = string_member(stream, "codec_name");
    return codec && (*codec == "png" || *codec == "bmp" || *codec == "gif" || *codec == "mjpeg");
}

std::uint32_t channels_of(const Json& stream) {
    const Json* v = member(stream, "channels");
    if (v == nullptr || !v->is_number_integer()) return 0;
    if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());  // its low 32 bits
    const auto signed_value = v->get<std::int64_t>();
    return signed_value < 0 ? 0 : static_cast<std::uint32_t>(signed_value);
}

std::string channel_text(std::uint32_t channels) {
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return std::to_string(channels) + " channels";
}

const std::string* find_tag(const TagMap& tags, const std::string& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? nullptr : &it->second;
}

// The container's tag, else the audio stream's.
const std::string* either_tag(const Probe& probe, const std::string& key) {
    if (const auto* v = find_tag(probe.format_tags, key)) return v;
    return find_tag(probe.audio_tags, key);
}

}  // namespace

std::string tool_path_argument(const fs::path& path) {
    if (path.is_relative()) return "./" + path.string();
    return path.string();
}

common::Result<Json> run_ffprobe(const fs::path& ffprobe, const fs::path& path) {
    auto run = platform::run_and_capture(
        ffprobe, {"-v", "error", "-show_format", "-show_streams", "-of", "json", tool_path_argument(path)});
    if (!run) return std::move(run).error().context("running ffprobe");
    if (!run->status.success()) {
        const auto message = common::utf8_lossy(run->stderr_bytes);
        return common::Error("ffprobe failed: " + std::string(common::trim_unicode_whitespace(message)));
    }
    return common::read_json(run->stdout_bytes);
}

common::Result<Probe> probe_from_json(const Json& description) {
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
    if (audio == nullptr) return common::Error("no audio stream in file");

    static const Json no_format = Json::object();
    const Json* format_member = member(description, "format");
    const Json& format = format_member != nullptr ? *format_member : no_format;

    Probe probe;
    const auto duration = string_member(format, "duration");
    probe.duration_s = duration ? parse_double(*duration).value_or(0.0) : 0.0;
    const auto rate = string_member(*audio, "sample_rate");
    probe.sample_rate = rate ? parse_unsigned<std::uint32_t>(*rate).value_or(0) : 0;
    probe.channels = channels_of(*audio);
    probe.audio_codec = string_member(*audio, "codec_name").value_or("?");
    if (const auto bit_rate = string_member(*audio, "bit_rate")) probe.audio_bit_rate = parse_unsigned<std::uint64_t>(*bit_rate);
    if (video != nullptr) probe.video_codec = string_member(*video, "codec_name").value_or("?");
    probe.format_name = string_member(format, "format_name").value_or("?");
    probe.format_tags = tags_of(format);
    probe.audio_tags = tags_of(*audio);
    return probe;
}

std::vector<Fact> build_facts(const Probe& probe) {
    std::vector<Fact> facts;
    facts.push_back({"Container", probe.format_name, ""});

    const bool speech_rate = probe.sample_rate == 16000 || probe.sample_rate == 24000 || probe.sample_rate == 22050;
    facts.push_back({"Audio",
                     probe.audio_codec + " \u00B7 " + std::to_string(probe.sample_rate) + " Hz \u00B7 " +
                         channel_text(probe.channels),
                     probe.channels == 1 && speech_rate
                         ? "Mono at this sample rate is common for both speech tools and voice generators."
                         : ""});

    if (probe.audio_bit_rate) facts.push_back({"Audio bit rate", std::to_string(*probe.audio_bit_rate / 1000) + " kb/s", ""});
    if (probe.video_codec) facts.push_back({"Video track", *probe.video_codec, "Only the audio track is analyzed."});

    if (const auto* encoder = either_tag(probe, "encoder"))
        facts.push_back({"Encoder tag", *encoder, ""});
    else
        facts.push_back({"Encoder tag", "none", "Recordings from phones and cameras usually carry an encoder or device tag."});

    if (const auto* created = find_tag(probe.format_tags, "creation_time"))
        facts.push_back({"Created", *created, ""});
    else
        facts.push_back({"Created", "no timestamp", "A missing creation time often just means the file was converted or exported."});

    for (const std::string key : {"artist", "album", "title", "comment", "handler_name", "com.apple.quicktime.model"})
        if (const auto* value = either_tag(probe, key)) facts.push_back({"Tag: " + key, *value, ""});
    return facts;
}

}  // namespace tesmar
