/*
 * Checks the HTML page that render_report_html builds from a Report and a label. Each table case
 * starts from base_report, applies its change, renders the page, and looks for texts that must
 * appear and texts that must not. Every page must also be valid UTF-8 and must load nothing from
 * elsewhere. Separate tests pin the fixed frame from the doctype to the footer, and the escaping
 * helpers. The expected strings are exact fragments of markup, so any change to the page's
 * spacing, wording or colours has to be made here too.
 */
#include "tesmar/report_html.hpp"

#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace tesmar {
namespace {

// A quiet NaN llr, used to check that a segment whose score is not a number gets the unclear grey.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The start of every table case: a ten second duration, which the header shows as 0:10, and the
// inconclusive band, so cases that change nothing check the defaults.
Report base_report() {
    Report report;
    report.input = "/recordings/interview.wav";
    report.probe.duration_s = 10.0;
    report.voice.band = Band::inconclusive;
    return report;
}

Segment segment(double start_s, float llr) { return Segment{start_s, 4.0375, llr}; }

// The exact markup expected for one timeline segment; from and to are already formatted as minutes
// and seconds.
std::string seg_div(std::string_view colour, std::string_view from, std::string_view to) {
    return "<div class=\"seg\" style=\"background:" + std::string(colour) + "\" title=\"" + std::string(from) +
           " to " + std::string(to) + "\"></div>";
}

// One table row: change edits the base report, label is passed to the renderer, every text in
// present must be found and no text in absent may be.
struct PageCase {
    std::string name;
    std::function<void(Report&)> change;
    std::string label;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// gtest calls this to print a failing parameter, so the case shows by its name rather than as raw
// bytes.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// The muted line under the title: file name, duration and label, joined by middle dots.
std::string header(std::string_view name, std::string_view duration, std::string_view label) {
    return "<div class=\"muted\">" + std::string(name) + " \u00B7 " + std::string(duration) +
           " \u00B7 generated on " + std::string(label) + "</div>";
}

// A function-local static, built once when INSTANTIATE_TEST_SUITE_P first asks for it. The path
// cases show that only the last component becomes the name: it is split on slashes and
// backslashes, a drive prefix is dropped, and trailing separators and dot components are skipped.
// When the path ends in .. or is a root, the whole input is shown. Durations are truncated to
// whole seconds and minutes never roll into hours. For example, 65.9 s gives 1:05, and 1e30
// saturates at 18446744073709551615 s, which is 307445734561825860 minutes and 15 seconds.
const std::vector<PageCase>& page_cases() {
    static const std::vector<PageCase> cases = {
        {"angle brackets in the file name are escaped",
         [](Report& r) { r.input = "/tmp/a<b>.wav"; },
         "2024-05-01",
         {"<title>Voice analysis report: a&lt;b&gt;.wav</title>", header("a&lt;b&gt;.wav", "0:10", "2024-05-01")},
         {"a<b>"}},
        {"backslashes separate components like slashes",
         [](Report& r) { r.input = "C:\\Users\\ann\\call & reply.m4a"; },
         "via MCP",
         {header("call &amp; reply.m4a", "0:10", "via MCP")},
         {"Users", "ann"}},
        {"a drive prefix is no part of the name", [](Report& r) { r.input = "D:memo.wav"; }, "x",
         {header("memo.wav", "0:10", "x")}, {}},
        {"trailing separators and dot components are skipped",
         [](Report& r) { r.input = "/data/take2.wav/./"; },
         "x",
         {header("take2.wav", "0:10", "x")},
         {}},
        {"a path ending in .. shows the whole input", [](Report& r) { r.input = "/data/clips/.."; }, "x",
         {header("/data/clips/..", "0:10", "x")}, {}},
        {"a root shows the whole input", [](Report& r) { r.input = "/"; }, "x", {header("/", "0:10", "x")}, {}},
        {"placeholders inside a file name stay as written",
         [](Report& r) { r.input = "/tmp/{{label}}{{segments}}.wav"; },
         "LABEL",
         {header("{{label}}{{segments}}.wav", "0:10", "LABEL")},
         {"LABEL}}", "LABEL.wav"}},
        {"65.9 seconds read 1:05 in the header and on the axis",
         [](Report& r) { r.probe.duration_s = 65.9; },
         "x",
         {header("interview.wav", "1:05", "x"), "<div class=\"axis\"><span>0:00</span><span>1:05</span></div>"},
         {}},
        {"an hour reads 60:00", [](Report& r) { r.probe.duration_s = 3600.0; }, "x",
         {header("interview.wav", "60:00", "x"), "<span>60:00</span>"}, {}},
        {"a negative duration reads 0:00", [](Report& r) { r.probe.duration_s = -12.0; }, "x",
         {header("interview.wav", "0:00", "x")}, {}},
        {"a duration that is not a number reads 0:00",
         [](Report& r) { r.probe.duration_s = std::numeric_limits<double>::quiet_NaN(); },
         "x",
         {header("interview.wav", "0:00", "x")},
         {}},
        {"a duration beyond the 64-bit range saturates",
         [](Report& r) { r.probe.duration_s = 1e30; },
         "x",
         {header("interview.wav", "307445734561825860:15", "x")},
         {}},
        {"segment colours at the thresholds and for NaN",
         [](Report& r) {
             // The colours pin the band edges at the tested points: -2.5 is red #b3402f, -2.0
             // amber #a8791d, 1.0 and 2.999 grey #8a97a2, 3.0 green #2e7d4f, and NaN falls to
             // grey. End times are not clamped to the ten second duration, so 10.09375 plus 4.0375
             // shows as 0:14.
             r.voice.segments = {segment(0.0, -2.5f), segment(2.01875, -2.0f), segment(4.0375, 1.0f),
                                 segment(6.05625, 3.0f), segment(8.075, NaN), segment(10.09375, 2.999f)};
         },
         "x",
         {"<div class=\"timeline\">" + seg_div("#b3402f", "0:00", "0:04") + seg_div("#a8791d", "0:02", "0:06") +
              seg_div("#8a97a2", "0:04", "0:08") + seg_div("#2e7d4f", "0:06", "0:10") +
              seg_div("#8a97a2", "0:08", "0:12") + seg_div("#8a97a2", "0:10", "0:14") + "</div>",
          "<p class=\"muted small\">6 four second parts analyzed. The analysis runs entirely on the reviewing "
          "computer; the file is never uploaded.</p>"},
         {}},
        {"a report without segments has an empty timeline", [](Report&) {}, "x",
         {"<div class=\"timeline\"></div>", "<p class=\"muted small\">0 four second parts analyzed."},
         {"class=\"seg\""}},
        {"strong band", [](Report& r) { r.voice.band = Band::strong_synthetic_indicators; }, "x",
         {"<div class=\"verdict\"><b>Strong signs of an AI generated voice</b><br>Multiple parts of this recording "
          "match patterns typical of computer generated speech.</div>",
          ".verdict { border-left: 6px solid #b3402f;", ".verdict b { font-size: 18px; color: #b3402f; }"},
         {"#5c6b77; background: #f4f7f9"}},
        {"weak band", [](Report& r) { r.voice.band = Band::weak_synthetic_indicators; }, "x",
         {"<b>Some signs of an AI generated voice</b><br>Parts of this recording resemble computer generated "
          "speech, but the signal is not strong. Treat it as a hint, not a conclusion.</div>",
          ".verdict b { font-size: 18px; color: #a8791d; }"},
         {}},
        {"inconclusive band", [](Report&) {}, "x",
         {"<b>Inconclusive</b><br>The analysis did not find a clear lean either way. Short, noisy, or heavily "
          "processed recordings often land here.</div>",
          ".verdict { border-left: 6px solid #5c6b77; background: #f4f7f9; padding: 14px 16px; margin: 18px 0; }"},
         {}},
        {"genuine band", [](Report& r) { r.voice.band = Band::consistent_with_genuine; }, "x",
         {"<b>Consistent with a genuine recording</b><br>This recording matches patterns typical of real human "
          "speech. A very good fake can still pass, so weigh this together with the other evidence in this "
          "report.</div>",
          ".verdict b { font-size: 18px; color: #2e7d4f; }"},
         {}},
        {"no Content Credentials", [](Report&) {}, "x",
         {"<h2>Content Credentials</h2>\n<p class=\"muted\">No Content Credentials found. Most recordings do not "
          "carry them, so this says nothing either way.</p>\n<h2>File details</h2>"},
         {"<p class=\"flag"}},
        {"valid credentials made with AI and without fields still write a table",
         [](Report& r) { r.provenance = Provenance::Valid{std::nullopt, std::nullopt, std::nullopt, true, false}; },
         "x",
         {"<h2>Content Credentials</h2>\n<p class=\"flag bad\">This file carries Content Credentials that say it "
          "was made with AI.</p><table></table>\n<h2>File details</h2>"},
         {"flag good", "signer is not on the list"}},
        {"valid credentials with every field, escaped, from an unknown signer",
         [](Report& r) {
             // Each text holds a character that must be escaped. The booleans mean not made with
             // AI and an unverified signer, so the good flag and the unknown-signer note appear.
             // The rows come in the order generator, issuer, title, not in field order.
             r.provenance = Provenance::Valid{"Gen <2.0>", "\"Take\" 1", "Bob & Co", false, true};
         },
         "x",
         {"<p class=\"flag good\">This file carries valid Content Credentials from the tool or device that made "
          "it.</p><table><tr><td>Created by</td><td>Gen &lt;2.0&gt;</td></tr><tr><td>Signed by</td><td>Bob &amp; "
          "Co</td></tr><tr><td>Original name</td><td>&quot;Take&quot; 1</td></tr></table><p class=\"muted "
          "small\">The signature is intact, but the signer is not on the list of known publishers.</p>"},
         {"flag bad", "Gen <2.0>"}},
        {"invalid credentials never show their detail",
         [](Report& r) { r.provenance = Provenance::Invalid{"assertion.dataHash.mismatch"}; },
         "x",
         {"<p class=\"flag bad\">Content Credentials are present but broken. The file was changed after it was "
          "signed.</p>"},
         {"dataHash"}},
        {"unreadable credentials never show their detail",
         [](Report& r) { r.provenance = Provenance::Unreadable{"jumbf box too large"}; },
         "x",
         {"<p class=\"muted\">This file type cannot carry Content Credentials, or they could not be read.</p>"},
         {"jumbf"}},
        {"bytes that are not UTF-8 are replaced",
         [](Report& r) {
             // The bytes 0xff and 0xe9 standing alone are not valid UTF-8, so each becomes U+FFFD,
             // both in the header name and in a fact value.
             r.input = "/tmp/take\xff.wav";
             r.facts = {{"Title", "caf\xe9", ""}};
         },
         "x",
         {header("take\uFFFD.wav", "0:10", "x"), "<td>caf\uFFFD</td>"},
         {}},
        {"fact rows are escaped; an apostrophe stays; an empty note adds nothing",
         [](Report& r) {
             // Double quotes and angle brackets are escaped but apostrophes are left as written,
             // so neither &#39; nor &apos; may appear. A note gets its small muted div only when
             // it is not empty.
             r.facts = {{"Title", "The \"real\" one's <take>", ""}, {"Sample rate", "22050 Hz", "a <low> rate"}};
         },
         "x",
         {"<table><tr><td>Title</td><td>The &quot;real&quot; one's &lt;take&gt;</td></tr><tr><td>Sample "
          "rate</td><td>22050 Hz<div class=\"muted small\">a &lt;low&gt; rate</div></td></tr></table>"},
         {"&#39;", "one&apos;s"}},
    };
    return cases;
}

class ReportPage : public testing::TestWithParam<PageCase> {};

TEST_P(ReportPage, HoldsAndLeavesOutTheExpectedTexts) {
    const PageCase& c = GetParam();
    // A fresh base report for each case, so no case sees another's edits.
    Report report = base_report();
    c.change(report);
    const std::string page = render_report_html(report, c.label);
    for (const std::string& text : c.present) EXPECT_NE(page.find(text), std::string::npos) << "missing: " << text;
    for (const std::string& text : c.absent) EXPECT_EQ(page.find(text), std::string::npos) << "present: " << text;
    // Holds whatever bytes the report carried, which the replacement-character case relies on.
    EXPECT_TRUE(common::is_valid_utf8(page));

    // Self-contained: nothing runs and nothing is loaded from elsewhere.
    for (const char* forbidden : {"<script", "src=", "href=", "url(", "@import", "<link", "<img", "http:", "https:"}) {
        EXPECT_EQ(page.find(forbidden), std::string::npos) << forbidden;
    }
}

// Names each instance after its case. gtest accepts only letters, digits and underscores in test
// names, so every other byte becomes '_'; for example, "65.9 seconds read 1:05" turns into
// 65_9_seconds_read_1_05. Case names therefore have to stay distinct after this mapping.
INSTANTIATE_TEST_SUITE_P(Variants, ReportPage, testing::ValuesIn(page_cases()),
                         [](const testing::TestParamInfo<PageCase>& param) {
                             std::string name = param.param.name;
                             for (char& c : name) {
                                 // The cast to unsigned char keeps std::isalnum defined for bytes
                                 // above 0x7f, such as those in UTF-8 text.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Checks the parts no table case varies: the opening through the body style, the closing footer,
// the colour legend using the same four colours as the timeline, and the about section.
TEST(ReportPage, FixedFrameFromDoctypeToFooter) {
    const std::string page = render_report_html(base_report(), "via MCP");
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                                 "<title>Voice analysis report: interview.wav</title>\n<style>\nbody {"));
    // The footer text comes from the REPORT_FOOTER_ADDRESS_TEXT macro, joined to the surrounding
    // literals by string-literal concatenation.
    EXPECT_TRUE(page.ends_with("<footer>Quellwise Tesmar \u00B7 " REPORT_FOOTER_ADDRESS_TEXT
                               "</footer>\n</body>\n</html>\n"));
    EXPECT_NE(page.find(header("interview.wav", "0:10", "via MCP")), std::string::npos);
    EXPECT_NE(page.find("<div class=\"legend\">Color guide:\n<i style=\"background:#b3402f\"></i>resembles a "
                        "generated voice\n<i style=\"background:#a8791d\"></i>somewhat\n<i "
                        "style=\"background:#8a97a2\"></i>unclear\n<i style=\"background:#2e7d4f\"></i>resembles a "
                        "real voice\n</div>"),
              std::string::npos);
    EXPECT_NE(page.find("<h2>About these results</h2>\n<p class=\"muted\">This report was produced by Quellwise "
                        "Tesmar, which listens"),
              std::string::npos);
    // Any {{ left in the page means a template placeholder was not filled.
    EXPECT_EQ(page.find("{{"), std::string::npos) << "a placeholder was left unfilled";
}

// Ampersands are replaced first, so &lt; becomes &amp;lt; and no entity is escaped twice. An
// apostrophe passes through unchanged, an empty input stays empty, and replace_char with an empty
// replacement deletes each match.
TEST(HtmlEscape, ReplacesInOrderWithoutEscapingTwice) {
    EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
    EXPECT_EQ(html_escape(""), "");
    EXPECT_EQ(replace_char("a.b.c", '.', ""), "abc");
}

}  // namespace
}  // namespace tesmar
