// The event's JSON form, the strict line reader and the queue file, byte for byte.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "telemetry/event.hpp"
#include "telemetry/queue_file.hpp"
#include "test_files.hpp"
#include "test_support/temp_dir.hpp"

namespace telemetry {
namespace {

using telemetry_test::read_file;
using telemetry_test::write_file;

TEST(EventJson, WritesCompactOrderedFormWithoutAbsentFields) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        Event event;
        std::string json;
    } cases[] = {
        {{"app_open", std::nullopt, "0123456789abcdef", 0}, R"({"e":"app_open","s":"0123456789abcdef","t":0})"},
        {{"batch_run", 3.0, "s", 12}, R"({"e":"batch_run","d":3.0,"s":"s","t":12})"},
        {{"check_run", 1234.5678, "s", 18446744073709551615u}, R"({"e":"check_run","d":1234.5678,"s":"s","t":18446744073709551615})"},
        {{"x", -0.0}, R"({"e":"x","d":-0.0})"},
        {{"x", 0.1}, R"({"e":"x","d":0.1})"},
        {{"x", inf}, R"({"e":"x","d":null})"},
        {{"x", std::nan("")}, R"({"e":"x","d":null})"},
        {{"only"}, R"({"e":"only"})"},
        {{""}, R"({"e":""})"},
        {{"q\"b\\n\nt\tc\x01\x1f\x7f/é"}, R"({"e":"q\"b\\n\nt\tc\u0001\u001f)" "\x7f" R"(/é"})"},
        {{"bad\xff"}, "{\"e\":\"bad\xEF\xBF\xBD\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(event_json(c.event), c.json);
}

// Accepted: keys in any order, white space including CR and LF around the value, a whole number
// for d, null as an absent field, escapes inside keys, unknown keys even when repeated or nested,
// and an array of one to four positional items. Rejected: a byte order mark, a repeated known key
// even when one copy is null, a missing or non-string e, wrong types, a t that is negative,
// fractional, written with an exponent or above 2^64-1, trailing text, and invalid UTF-8.
TEST(EventLine, AcceptsOnlyTheStrictForms) {
    const std::optional<Event> rejected;
    const struct {
        std::string line;
        std::optional<Event> event;
    } cases[] = {
        {R"({"e":"a","d":1.5,"s":"s","t":7})", Event{"a", 1.5, "s", 7}},
        {R"({"t":7,"s":"s","d":1.5,"e":"a"})", Event{"a", 1.5, "s", 7}},
        {" \t{\"e\":\"a\"}\r\n ", Event{"a"}},
        {R"({"e":"a","d":5})", Event{"a", 5.0}},
        {R"({"e":"a","d":-2e3})", Event{"a", -2000.0}},
        {R"({"e":"a","d":null,"s":null,"t":null})", Event{"a"}},
        {R"({"e":"a","t":18446744073709551615})", Event{"a", std::nullopt, std::nullopt, 18446744073709551615u}},
        {R"({"e":"a","x":1,"x":{"e":[1,{"e":2}]},"E":3})", Event{"a"}},
        {R"({"\u0065":"escaped key"})", Event{"escaped key"}},
        {R"(["a"])", Event{"a"}},
        {R"(["a",null,"s",3])", Event{"a", std::nullopt, "s", 3}},
        {R"(["a",2])", Event{"a", 2.0}},
        // Rejected lines.
        {"", rejected},
        {"   ", rejected},
        {"\xEF\xBB\xBF{\"e\":\"a\"}", rejected},
        {R"({"e":"a","e":"a"})", rejected},
        {R"({"e":null,"e":"a"})", rejected},
        {R"({"e":"a","t":1,"t":null})", rejected},
        {R"({"d":1})", rejected},
        {R"({"e":null})", rejected},
        {R"({"e":1})", rejected},
        {R"({"e":"a","d":"1"})", rejected},
        {R"({"e":"a","d":true})", rejected},
        {R"({"e":"a","s":1})", rejected},
        {R"({"e":"a","t":-1})", rejected},
        {R"({"e":"a","t":1.5})", rejected},
        {R"({"e":"a","t":1e3})", rejected},
        {R"({"e":"a","t":"5"})", rejected},
        {R"({"e":"a","t":18446744073709551616})", rejected},
        {R"({"e":"a","s":["x"]})", rejected},
        {R"({"e":"a"}{"e":"b"})", rejected},
        {R"({"e":"a"} x)", rejected},
        {R"({"e":"a",})", rejected},
        {R"({"e":"a")", rejected},
        {"{\"e\":\"a\xff\"}", rejected},
        {R"("a")", rejected},
        {"null", rejected},
        {"[]", rejected},
        {R"(["a",1,"s",2,5])", rejected},
        {R"([1])", rejected},
        {R"(["a","1"])", rejected},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_event_line(c.line), c.event) << c.line;
}

TEST(EventLine, ReadsBackWhatTheWriterWrites) {
    // 0.1 + 0.2 is not exactly 0.3 as a double, so the round trip holds only if the writer prints
    // enough digits to read back the same value.
    const Event event{"q\"\n\xE2\x82\xAC", 0.1 + 0.2, "0123456789abcdef", 99};
    EXPECT_EQ(parse_event_line(event_json(event)), event);
}

TEST(QueueFile, LoadsEveryAcceptedLineInOrder) {
    test_support::TempDir dir;
    const auto path = dir / "telemetry-queue.jsonl";
    // The blank lines, the line with a byte order mark and the line cut inside a string are
    // skipped, and every other line is read on its own.
    write_file(path,
               "{\"e\":\"a\"}\r\n"
               "\n"
               "   \n"
               "{\"e\":\"b\",\"d\":5,\"extra\":true}\n"
               "\xEF\xBB\xBF{\"e\":\"bom\"}\n"
               "{\"e\":\"cut\n"
               "[\"c\",null,\"s\",4]\n"
               "{\"e\":\"last\"}\r");  // a last line without LF keeps its CR, which is white space
    // Loaded events are appended after what pending already holds.
    std::deque<Event> pending{{"before"}};
    load_queue_file(path, pending);
    const std::deque<Event> expected{{"before"}, {"a"}, {"b", 5.0}, {"c", std::nullopt, "s", 4}, {"last"}};
    EXPECT_EQ(pending, expected);
}

// A single invalid UTF-8 sequence after three good lines rejects the whole file. A missing path or
// a folder also leaves pending as it was.
TEST(QueueFile, OneInvalidByteAnywhereLoadsNothing) {
    test_support::TempDir dir;
    const auto path = dir / "q.jsonl";
    write_file(path, "{\"e\":\"a\"}\n{\"e\":\"b\"}\n{\"e\":\"c\"} \xC0\xAF\n");
    std::deque<Event> pending;
    load_queue_file(path, pending);
    EXPECT_TRUE(pending.empty());
    load_queue_file(dir / "missing.jsonl", pending);
    load_queue_file(dir.path(), pending);  // a folder
    EXPECT_TRUE(pending.empty());
}

TEST(QueueFile, SavesOneCompactLinePerEventAndDropsUnknownKeys) {
    test_support::TempDir dir;
    const auto path = dir / "telemetry-queue.jsonl";
    // The old content is longer than the new, so its absence afterwards shows the save replaces
    // the file rather than writing over its start.
    write_file(path, "old content that is longer than the new one, to be cut away entirely\n");
    std::deque<Event> pending;
    const auto source = dir / "source.jsonl";
    write_file(source, "{\"e\":\"a\",\"d\":5,\"x\":1}\n{\"e\":\"b\",\"d\":null,\"s\":\"s\"}\n{\"e\":\"line\\nbreak\"}\n");
    load_queue_file(source, pending);
    save_queue_file(path, pending);
    // Each event goes back through the writer. The unknown key and the null d are gone, 5 becomes
    // 5.0, and the escaped newline stays escaped, so each event keeps to one line.
    EXPECT_EQ(read_file(path), "{\"e\":\"a\",\"d\":5.0}\n{\"e\":\"b\",\"s\":\"s\"}\n{\"e\":\"line\\nbreak\"}\n");

    // Saving into a folder that does not exist fails quietly and creates no folder.
    save_queue_file(dir / "no-such-folder" / "q.jsonl", pending);  // swallowed
    EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
}

}  // namespace
}  // namespace telemetry
