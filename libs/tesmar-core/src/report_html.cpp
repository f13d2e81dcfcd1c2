/*
 * Renders a Report as one HTML page by filling placeholders in a built-in template. Each part is
 * built first: the band's headline, explanation and colour; one div per voice segment, coloured by
 * its llr and titled with its start and end time; a Content Credentials block chosen by visiting
 * the provenance variant; and one table row per fact. Text from the file is passed through
 * html_escape before insertion. fill_template substitutes everything in one pass, and the finished
 * page is then made valid UTF-8.
 */
#include "tesmar/report_html.hpp"

#include <initializer_list>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include "common/utf8.hpp"
#include "report_template.hpp"

namespace tesmar {
namespace {

// Views into string literals, so a BandText may outlive band_text's call.
struct BandText {
    std::string_view headline;
    std::string_view explanation;
    std::string_view colour;
};

// Band::inconclusive and any value outside the enumerators reach the final return.
BandText band_text(Band band) {
    switch (band) {
        case Band::strong_synthetic_indicators:
            return {"Strong signs of an AI generated voice",
                    "Multiple parts of this recording match patterns typical of computer generated speech.",
                    "#b3402f"};
        case Band::weak_synthetic_indicators:
            return {"Some signs of an AI generated voice",
                    "Parts of this recording resemble computer generated speech, but the signal is not strong. "
                    "Treat it as a hint, not a conclusion.",
                    "#a8791d"};
        case Band::consistent_with_genuine:
            return {"Consistent with a genuine recording",
                    "This recording matches patterns typical of real human speech. A very good fake can still "
                    "pass, so weigh this together with the other evidence in this report.",
                    "#2e7d4f"};
        case Band::inconclusive:
            break;
    }
    return {"Inconclusive",
            "The analysis did not find a clear lean either way. Short, noisy, or heavily processed recordings "
            "often land here.",
            "#5c6b77"};
}

// Truncated towards zero; negative and NaN give 0, values beyond the 64-bit range its maximum.
std::uint64_t whole_seconds(double seconds) {
    // Written as `!(seconds > 0.0)` so NaN also gives 0.
    if (!(seconds > 0.0)) return 0;
    // 2^64; converting a double at or above it to uint64_t is undefined, so the maximum is
    // returned instead.
    if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(seconds);
}

// "M:SS" with no hour field: an hour reads 60:00.
std::string clock_text(double seconds) {
    // Example: 3725.9 s truncates to 3725, giving 62 minutes and 5 seconds, "62:05".
    const std::uint64_t whole = whole_seconds(seconds);
    const std::uint64_t rest = whole % 60;
    return std::to_string(whole / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

// Four ranges: below -2, from -2 up to 1, from 1 up to 3, and 3 or more. NaN fails every
// comparison, so it is tested explicitly and shares the third range's colour.
std::string_view segment_colour(float llr) {
    if (llr < -2.0f) return "#b3402f";
    if (llr < 1.0f) return "#a8791d";
    if (llr < 3.0f || std::isnan(llr)) return "#8a97a2";
    return "#2e7d4f";
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The last component by Windows rules, whichever system wrote the path: both slashes separate,
// "." components and a drive prefix name nothing. When the last component is ".." or there is
// none (a root), the whole input.
std::string_view file_name(std::string_view input) {
    std::string_view rest = input;
    if (rest.size() >= 2 && rest[1] == ':' && is_ascii_letter(rest[0])) rest.remove_prefix(2);
    std::string_view last;
    std::size_t begin = 0;
    // `<=` lets the part after the last separator be seen; the loop ends once `begin` passes the
    // end.
    while (begin <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", begin);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view part = rest.substr(begin, end - begin);
        if (!part.empty() && part != ".") last = part;
        begin = end + 1;
    }
    if (last.empty() || last == "..") return input;
    return last;
}

// Colours and clock times are fixed strings and digits, so nothing here is escaped.
std::string segment_elements(const std::vector<Segment>& segments) {
    std::string out;
    for (const Segment& segment : segments) {
        out += "<div class=\"seg\" style=\"background:";
        out += segment_colour(segment.llr);
        out += "\" title=\"";
        out += clock_text(segment.start_s);
        out += " to ";
        out += clock_text(segment.start_s + segment.dur_s);
        out += "\"></div>";
    }
    return out;
}

// One call operator per Provenance alternative; std::visit fails to compile if an alternative has
// none. The detail text of Invalid and Unreadable is not shown.
struct CredentialsBlock {
    std::string operator()(const Provenance::None&) const {
        return "<p class=\"muted\">No Content Credentials found. Most recordings do not carry them, so this says "
               "nothing either way.</p>";
    }
    std::string operator()(const Provenance::Invalid&) const {
        return "<p class=\"flag bad\">Content Credentials are present but broken. The file was changed after it "
               "was signed.</p>";
    }
    std::string operator()(const Provenance::Unreadable&) const {
        return "<p class=\"muted\">This file type cannot carry Content Credentials, or they could not be "
               "read.</p>";
    }
    std::string operator()(const Provenance::Valid& valid) const {
        std::string out = valid.ai_generated
                              ? "<p class=\"flag bad\">This file carries Content Credentials that say it was made "
                                "with AI.</p>"
                              : "<p class=\"flag good\">This file carries valid Content Credentials from the tool "
                                "or device that made it.</p>";
        out += "<table>";
        // Absent optional fields add no row; present ones are escaped.
        append_row(out, "Created by", valid.generator);
        append_row(out, "Signed by", valid.issuer);
        append_row(out, "Original name", valid.title);
        out += "</table>";
        if (valid.signer_unverified) {
            out += "<p class=\"muted small\">The signature is intact, but the signer is not on the list of known "
                   "publishers.</p>";
        }
        return out;
    }

    static void append_row(std::string& out, std::string_view label, const std::optional<std::string>& value) {
        if (!value) return;
        out += "<tr><td>";
        out += label;
        out += "</td><td>";
        out += html_escape(*value);
        out += "</td></tr>";
    }
};

// The note div is added only when the note is non-empty; label, value and note are all escaped.
std::string fact_rows(const std::vector<Fact>& facts) {
    std::string out;
    for (const Fact& fact : facts) {
        out += "<tr><td>" + html_escape(fact.label) + "</td><td>" + html_escape(fact.value);
        if (!fact.note.empty()) out += "<div class=\"muted small\">" + html_escape(fact.note) + "</div>";
        out += "</td></tr>";
    }
    return out;
}

using Placeholder = std::pair<std::string_view, std::string_view>;

// One pass over the template, so a value that itself holds "{{...}}" is never filled again.
std::string fill_template(std::string_view page, std::initializer_list<Placeholder> values) {
    std::string out;
    // Room for twice the template, as filled values can be longer than their placeholders.
    out.reserve(page.size() * 2);
    while (true) {
        const std::size_t open = page.find("{{");
        const std::size_t close = open == std::string_view::npos ? open : page.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        const std::string_view name = page.substr(open + 2, close - open - 2);
        out += page.substr(0, open);
        bool known = false;
        // Every matching pair is appended, so a key listed twice inserts both values.
        for (const auto& [key, value] : values) {
            if (key == name) {
                out += value;
                known = true;
            }
        }
        // An unknown placeholder is kept verbatim, braces included.
        if (!known) out += page.substr(open, close + 2 - open);
        page.remove_prefix(close + 2);
    }
    out += page;
    return out;
}

}  // namespace

std::string replace_char(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

std::string html_escape(std::string_view text) {
    // '&' is replaced first; done later it would turn "&lt;" into "&amp;lt;". Example: a<"b
    // becomes a&lt;&quot;b.
    std::string out = replace_char(text, '&', "&amp;");
    out = replace_char(out, '<', "&lt;");
    out = replace_char(out, '>', "&gt;");
    return replace_char(out, '"', "&quot;");
}

std::string render_report_html(const Report& report, std::string_view label) {
    const std::string input = report.input.string();
    // Only the last path component is shown, escaped because a file name may contain < or &.
    const std::string name = html_escape(file_name(input));
    const std::string duration = clock_text(report.probe.duration_s);
    const BandText band = band_text(report.voice.band);
    const std::string segments = segment_elements(report.voice.segments);
    const std::string count = std::to_string(report.voice.segments.size());
    const std::string credentials = std::visit(CredentialsBlock{}, report.provenance.state);
    const std::string facts = fact_rows(report.facts);

    // The page is UTF-8 text even when the path or a recorded text holds bytes that are not.
    const std::string page = fill_template(detail::report_template, {
        {"file_name", name},
        {"duration", duration},
        {"label", label},
        {"headline", band.headline},
        {"explanation", band.explanation},
        {"band_colour", band.colour},
        {"segments", segments},
        {"segment_count", count},
        {"content_credentials", credentials},
        {"fact_rows", facts},
        {"footer_address", detail::report_footer_address},
    });
    return common::utf8_lossy(page);
}

}  // namespace tesmar
