// The install identifier, the web service base address and the worker state built from them.

#include <gtest/gtest.h>

#include "telemetry/api_base.hpp"
#include "telemetry/worker.hpp"
#include "test_files.hpp"
#include "test_support/temp_dir.hpp"

namespace telemetry {
namespace {

using telemetry_test::read_file;
using telemetry_test::ScopedEnv;
using telemetry_test::write_file;

bool is_new_id(const std::string& id) { return telemetry_test::is_lower_hex(id, 32); }

// A new identifier passes telemetry_test::is_lower_hex with a length of 32.
TEST(InstallId, KeepsAUsableFileAndReplacesAnythingElse) {
    const std::string upper(32, 'A');
    // Each case starts from a file holding `content`: accepted contents come back trimmed and
    // lowercased (32 'A' plus "\r\n" gives 32 'a'), while a 15-character value, a dashed form,
    // blank text, invalid UTF-8 or a non-hex 'g' is replaced.
    const struct {
        std::string content;
        std::optional<std::string> kept_as;  // the identifier read, or a new one when absent
    } cases[] = {
        {upper + "\r\n", std::string(32, 'a')},
        {"  0123456789abcdef\t", "0123456789abcdef"},
        {std::string(40, 'f'), std::string(40, 'f')},
        {"\xE2\x80\x83" "0123456789ABCDEF" "\xC2\xA0", "0123456789abcdef"},  // Unicode white space
        {"0123456789abcde", std::nullopt},
        {"01234567-89ab-cdef-0123-456789abcdef", std::nullopt},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"0123456789abcdef\xff", std::nullopt},
        {"0123456789abcdeg", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so that no file from an earlier case is read.
        test_support::TempDir dir;
        const auto file = dir / "telemetry-id";
        write_file(file, c.content);
        const auto id = load_install_id(dir.path());
        ASSERT_TRUE(id) << c.content;
        if (c.kept_as) {
            EXPECT_EQ(*id, *c.kept_as) << c.content;
            // The file stays byte for byte even when the returned identifier differs from it in
            // case or surrounding white space.
            EXPECT_EQ(read_file(file), c.content) << "an accepted file is never rewritten";
        } else {
            EXPECT_TRUE(is_new_id(*id)) << c.content;
            // The replacement is written as exactly the new identifier, with no line end.
            EXPECT_EQ(read_file(file), *id) << c.content;
        }
    }
}

TEST(InstallId, CreatesTheMissingFolderAndIsStableAfterwards) {
    test_support::TempDir dir;
    const auto data_dir = dir / "a" / "b" / "com.quellwise.tesmar";
    // Every missing folder on the way is created, and the second call reads back the identifier
    // the first one stored.
    const auto first = load_install_id(data_dir);
    ASSERT_TRUE(first);
    EXPECT_TRUE(is_new_id(*first));
    EXPECT_EQ(read_file(data_dir / "telemetry-id"), *first);
    EXPECT_EQ(load_install_id(data_dir), first);
}

TEST(InstallId, ServesTheRunWhenItCannotBeStored) {
    test_support::TempDir dir;
    write_file(dir / "file", "x");
    // A regular file sits where a folder is needed, so nothing can be stored, yet a new identifier
    // is still returned.
    const auto id = load_install_id(dir / "file" / "below-a-file");
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_new_id(*id));
}

TEST(ApiBase, TakesTheVariableVerbatimOrTheBuiltInDefault) {
    {
        ScopedEnv base("QUELLWISE_API_BASE", std::nullopt);
        EXPECT_EQ(api_base(), "https://api.quellwise.invalid");
    }
    // Any valid value, even one with spaces or an empty one, is used unchanged; a value that is
    // not UTF-8 falls back to the default.
    for (const char* value : {"http://127.0.0.1:9/", " x ", ""}) {
        ScopedEnv base("QUELLWISE_API_BASE", value);
        EXPECT_EQ(api_base(), value);
    }
    ScopedEnv base("QUELLWISE_API_BASE", "http://bad\xff");
    EXPECT_EQ(api_base(), "https://api.quellwise.invalid");
}

TEST(WorkerState, JoinsTheAddressAndPathsVerbatim) {
    test_support::TempDir dir;
    ScopedEnv base("QUELLWISE_API_BASE", "http://127.0.0.1:9/");
    const auto start = Clock::now();
    const auto state = build_worker_state(dir.path(), "tesmar", "0.6.0", true, "0123456789abcdef", start);
    ASSERT_TRUE(state);
    // The base's trailing slash and the path's leading slash are kept both, giving "//".
    EXPECT_EQ(state->url, "http://127.0.0.1:9//api/telemetry");
    EXPECT_EQ(state->os, "linux");
    EXPECT_EQ(state->queue_path, dir / "telemetry-queue.jsonl");
    EXPECT_EQ(state->crash_path, dir / "crash-pending.json");
    EXPECT_TRUE(state->pending.empty());
    EXPECT_EQ(read_file(dir / "telemetry-id"), state->install_id);
}

// Pins the production values that the worker fixture scales down.
TEST(WorkerTimings, DefaultsAreTheProductionValues) {
    const WorkerTimings timings;
    EXPECT_EQ(timings.receive_timeout, std::chrono::seconds(5));
    EXPECT_EQ(timings.flush_interval, std::chrono::seconds(30));
    EXPECT_EQ(timings.client_timeout, std::chrono::seconds(10));
    EXPECT_EQ(FLUSH_THRESHOLD, 20u);
    EXPECT_EQ(MAX_KEPT_EVENTS, 500u);
}

}  // namespace
}  // namespace telemetry
