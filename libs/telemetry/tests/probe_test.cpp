// The probe program, started as the desktop program starts telemetry, in child processes: what a
// run sends and keeps, the opt-outs, and crashes of every kind with their reports.

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/inotify.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "recording_server.hpp"
#include "telemetry/crash_report.hpp"
#include "test_files.hpp"
#include "test_support/temp_dir.hpp"

namespace telemetry {
namespace {

using namespace telemetry_test;
namespace fs = std::filesystem;
using Kind = platform::ExitStatus::Kind;

// Splits text at each LF and drops the LF, so "a\nb\n" gives {"a","b"}. A last line without an LF
// is left out, and the check below flags it because begin then stops short of the text's end.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    EXPECT_EQ(begin, text.size()) << "every line ends with LF";
    return lines;
}

// Parses a posted body and returns the "e" of each element of its "events" array, in order. at()
// throws on a missing key, which fails the test.
std::vector<std::string> event_names(const std::string& body) {
    std::vector<std::string> names;
    const auto parsed = nlohmann::ordered_json::parse(body);
    for (const auto& event : parsed.at("events")) names.push_back(event.at("e"));
    return names;
}

// ordered_json keeps keys in the order they appear in the text, so the returned list checks field
// order as well as which fields are present.
std::vector<std::string> keys_of(const std::string& json) {
    std::vector<std::string> keys;
    const auto parsed = nlohmann::ordered_json::parse(json);
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    return keys;
}

class Probe : public ::testing::Test {
protected:
    Probe() {
        // A copy under the home folder, so that its own path in a backtrace names the home folder too.
        fs::create_directories(home_ / "bin");
        // The build folder is read from the test runner's own environment, not from the cleared
        // environment that the probe is later given.
        fs::copy_file(fs::path(std::getenv("TESMAR_BINARY_DIR")) / "bin" / "telemetry_probe", probe_);
    }

    // Runs the probe in a clean environment: the home folder named after the user, the web
    // service at `base`, and the sanitizers' own handlers of fatal signals off.
    platform::CapturedOutput run(const std::vector<std::string>& args, const std::string& base,
                                 const fs::path& program = {}) {
        // env -i starts the probe with only the variables listed here, so nothing from the
        // runner's environment leaks in. A non-empty program runs another copy of the probe, and
        // every run gets the same data folder.
        std::vector<std::string> command = {
            "-i",
            "HOME=" + home_.string(),
            "USER=alice",
            "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
            "QUELLWISE_API_BASE=" + base,
            "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
            (program.empty() ? probe_ : program).string(),
            "--data-dir",
            data_.string(),
        };
        // The caller's flags come after --data-dir.
        command.insert(command.end(), args.begin(), args.end());
        auto output = platform::run_and_capture("/usr/bin/env", command);
        // A probe that dies by a signal still counts as captured; only a failure to start or
        // capture reaches this error.
        EXPECT_TRUE(output) << output.error().joined();
        return std::move(*output);
    }

    // Passes only when the probe was killed by exactly this signal rather than exiting with a
    // code. Stderr is printed on failure.
    void expect_signal(const platform::CapturedOutput& output, int signal_number) {
        EXPECT_EQ(output.status.kind, Kind::Signaled) << output.status.text() << output.stderr_bytes;
        EXPECT_EQ(output.status.number, signal_number) << output.status.text() << output.stderr_bytes;
    }

    // A report is moved into place whole; what it was written under must not stay behind.
    std::vector<std::string> partial_reports() const {
        std::vector<std::string> names;
        if (!fs::is_directory(data_)) return names;
        for (const auto& entry : fs::directory_iterator(data_)) {
            const auto name = entry.path().filename().string();
            // Any name made of the report's name plus a suffix counts as a partial report left
            // behind.
            if (name.starts_with("crash-pending.json.")) names.push_back(name);
        }
        return names;
    }

    void expect_success(const platform::CapturedOutput& output) {
        EXPECT_TRUE(output.status.success()) << output.status.text() << output.stderr_bytes;
    }

    // Members initialize in declaration order, so dir_ must stay first: each path below is built
    // from the one before it.
    test_support::TempDir dir_;
    fs::path home_ = dir_ / "home" / "alice";
    fs::path probe_ = home_ / "bin" / "telemetry_probe";
    fs::path data_ = home_ / ".config" / "com.quellwise.tesmar";
    fs::path queue_ = data_ / "telemetry-queue.jsonl";
    fs::path crash_ = data_ / "crash-pending.json";
    RecordingServer server_;
};

// The first run keeps five lines: app_open, three probe_event and app_close. The second run,
// against a live server, posts those five plus its own open and close, seven in one request, and
// then removes the queue.
TEST_F(Probe, ARefusedServiceLeavesEveryEventForTheNextRun) {
    expect_success(run({"--events", "3"}, refused_base()));
    const auto lines = lines_of(read_file(queue_).value_or(""));
    ASSERT_EQ(lines.size(), 5u);
    const auto open = nlohmann::ordered_json::parse(lines[0]);
    const auto session = open["s"].get<std::string>();
    EXPECT_TRUE(is_lower_hex(session, 16)) << lines[0];
    // The exact text fixes the key order e, s, t and the compact form. t is read back from the
    // line because only its type can be predicted.
    EXPECT_EQ(lines[0], R"({"e":"app_open","s":")" + session + R"(","t":)" + std::to_string(open["t"].get<std::uint64_t>()) + "}");
    EXPECT_EQ(lines[1], R"({"e":"probe_event","d":0.0,"s":")" + session + R"(","t":)" +
                            std::to_string(nlohmann::ordered_json::parse(lines[1])["t"].get<std::uint64_t>()) + "}");
    // 29 characters reach just past the "s of the third event, whose d of 2.0 is the loop index 2
    // tracked as a float.
    EXPECT_EQ(lines[3].substr(0, 29), R"({"e":"probe_event","d":2.0,"s)");
    const auto close = nlohmann::ordered_json::parse(lines[4]);
    EXPECT_EQ(keys_of(lines[4]), (std::vector<std::string>{"e", "d", "s", "t"}));
    EXPECT_EQ(close["e"], "app_close");
    EXPECT_TRUE(close["d"].is_number_float());
    EXPECT_TRUE(close["t"].is_number_unsigned());
    EXPECT_EQ(close["s"], session);
    EXPECT_EQ(lines[4].find(' '), std::string::npos);

    expect_success(run({}, server_.base()));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(event_names(requests[0].body), (std::vector<std::string>{"app_open", "probe_event", "probe_event",
                                                                        "probe_event", "app_close", "app_open", "app_close"}));
    EXPECT_FALSE(fs::exists(queue_));
}

// Three tracked events and the open and close all travel in a single POST when the service
// answers, and no queue is left.
TEST_F(Probe, ARecordingServiceGetsOnePostOfTheWholeRun) {
    expect_success(run({"--events", "3"}, server_.base()));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/telemetry");
    EXPECT_EQ(requests[0].content_type, "application/json");
    // The top-level fields must appear in exactly this order.
    EXPECT_EQ(keys_of(requests[0].body), (std::vector<std::string>{"app", "version", "installId", "os", "events"}));
    const auto body = nlohmann::ordered_json::parse(requests[0].body);
    EXPECT_EQ(body["app"], "tesmar");
    EXPECT_EQ(body["version"], "0.6.0");
    // The install id sent is the content of telemetry-id in the data folder, so the run stores it
    // there.
    EXPECT_EQ(body["installId"], read_file(data_ / "telemetry-id"));
    EXPECT_EQ(body["os"], "linux");
    EXPECT_EQ(event_names(requests[0].body),
              (std::vector<std::string>{"app_open", "probe_event", "probe_event", "probe_event", "app_close"}));
    EXPECT_NE(requests[0].body.find(R"({"e":"probe_event","d":1.0,"s":)"), std::string::npos);
    const auto session = body["events"][0]["s"].get<std::string>();
    EXPECT_TRUE(is_lower_hex(session, 16));
    for (const auto& event : body["events"]) EXPECT_EQ(event["s"], session);
    EXPECT_FALSE(fs::exists(queue_));

    expect_success(run({}, server_.base()));
    ASSERT_TRUE(server_.wait_for_requests(2));
    // A second run opens a new session, so its first event carries a different session id.
    EXPECT_NE(nlohmann::ordered_json::parse(server_.requests()[1].body)["events"][0]["s"], session);
}

// The post gets no answer, yet the run must still exit successfully. Its four events (open, two
// probe_event, close) stay queued because nothing was acknowledged.
TEST_F(Probe, AHangingServiceNeitherHoldsTheExitNorCostsTheEvents) {
    server_.answer(200, RecordingServer::Mode::Hang);
    expect_success(run({"--events", "2"}, server_.base()));
    EXPECT_EQ(lines_of(read_file(queue_).value_or("")).size(), 4u);
    EXPECT_FALSE(fs::exists(crash_));
}

// Each of four opt-outs starts from a fresh data folder holding a queued event and a waiting crash
// report. Each must print false, delete the queue, leave the report byte for byte and post
// nothing, even with 25 events tracked.
TEST_F(Probe, EveryOptOutSendsNothingAndKeepsNoQueue) {
    const auto bin = dir_ / "marked-bin";
    fs::create_directories(bin);
    fs::copy_file(probe_, bin / "telemetry_probe");
    // The empty no_analytics.txt sits beside this second copy of the probe only; the copy under
    // home_ has none.
    write_file(bin / "no_analytics.txt", "");
    const std::string report = R"({"message":"m","location":"l","thread":"t","backtrace":"b"})";
    const struct {
        std::string name;
        std::function<void()> arrange;
        std::vector<std::string> args;
        fs::path program;
    } cases[] = {
        {"setting", [] {}, {"--analytics", "off"}, {}},
        {"marker in the data folder", [&] { write_file(data_ / "no_analytics.txt", ""); }, {}, {}},
        {"marker beside the executable", [] {}, {}, bin / "telemetry_probe"},
        {"policy",
         [&] {
             // Together with --analytics on, this case expects the policy value of 1 to win over
             // the setting.
             write_file(home_ / ".config" / "quellwise" / "registry.reg",
                        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quellwise]\r\n"
                        "\"disableanalytics\"=dword:00000001\r\n");
         },
         {"--analytics", "on"},
         {}},
    };
    for (const auto& c : cases) {
        // Clearing both folders between cases stops one case's marker or policy from switching off
        // the next case.
        fs::remove_all(data_);
        fs::remove_all(home_ / ".config" / "quellwise");
        write_file(queue_, "{\"e\":\"queued\"}\n");
        write_file(crash_, report);
        c.arrange();
        auto args = c.args;
        args.insert(args.end(), {"--events", "25", "--print-enabled"});
        const auto output = run(args, server_.base(), c.program);
        expect_success(output);
        EXPECT_EQ(output.stdout_bytes, "false\n") << c.name;
        EXPECT_FALSE(fs::exists(queue_)) << c.name;
        EXPECT_EQ(read_file(crash_), report) << c.name;
    }
    // No case, checked after all of them, may have sent anything.
    EXPECT_TRUE(server_.requests().empty());
}

struct CrashCase {
    std::string mode;
    int signal_number;
    std::string thread;
};

// Every mode runs against a refused address, so its report stays on disk. The message embeds the
// home path and /media/alice so that removal of the user name can be checked.
TEST_F(Probe, EveryKindOfCrashLeavesOneScrubbedReportAndDiesByItsSignal) {
    const std::string message = home_.string() + "/secret/take.wav and /media/alice/usb";
    const CrashCase cases[] = {
        {"throw", SIGABRT, "main"},
        {"throw-int", SIGABRT, "main"},
        {"named-thread", SIGABRT, "analysis-jobs-worker"},
        {"unnamed-thread", SIGABRT, "unnamed"},
        {"two-threads", SIGABRT, ""},
        {"segv", SIGSEGV, "main"},
        {"stack-overflow", SIGSEGV, "deep"},
        {"abort", SIGABRT, "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(data_);
        // Starting each mode without an old report matters because a waiting report is never
        // replaced.
        expect_signal(run({"--crash", c.mode, "--message", message}, refused_base()), c.signal_number);
        const auto text = read_file(crash_);
        ASSERT_TRUE(text);
        EXPECT_EQ(keys_of(*text), (std::vector<std::string>{"message", "location", "thread", "backtrace"}));
        EXPECT_EQ(text->find('\n'), std::string::npos) << "compact, no final line break";
        const auto report = parse_crash_report(*text);
        ASSERT_TRUE(report);
        // A thrown int has no text, and signals give a fixed text, with the fault address for
        // SIGSEGV. The other modes keep the thrown text, with the home path turned into ~ and the
        // user name in /media/alice also turned into ~.
        if (c.mode == "throw-int") {
            EXPECT_EQ(report->message, "non-string panic payload");
        } else if (c.signal_number == SIGSEGV) {
            EXPECT_EQ(report->message.rfind("fatal signal SIGSEGV (11) at address 0x", 0), 0u) << report->message;
        } else if (c.mode == "abort") {
            EXPECT_EQ(report->message, "fatal signal SIGABRT (6)");
        } else {
            EXPECT_EQ(report->message, "~/secret/take.wav and /media/~/usb");
        }
        // With two threads throwing at once, either thread may be the one recorded, but the single
        // report must name one of them.
        if (c.thread.empty()) {
            EXPECT_TRUE(report->thread == "first" || report->thread == "second") << report->thread;
        } else {
            EXPECT_EQ(report->thread, c.thread);
        }
        EXPECT_FALSE(report->location.empty());
        // The constructor copied the probe under home_, so its own path in the backtrace must also
        // appear as ~.
        EXPECT_NE(report->backtrace.find("~/bin/telemetry_probe"), std::string::npos) << report->backtrace;
        EXPECT_EQ(text->find("alice"), std::string::npos) << *text;
        EXPECT_EQ(text->find(home_.string()), std::string::npos);
        // Only the owner may read or write the report: mode 0600.
        EXPECT_EQ(fs::status(crash_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(partial_reports(), std::vector<std::string>{});
    }
}

// The worker of the crashing process may be reading the data folder at that moment, and it
// deletes a report it cannot read: the report must never be seen by its name half written.
TEST_F(Probe, AReportAppearsByItsNameOnlyWhole) {
    fs::create_directories(data_);
    // IN_NONBLOCK makes read fail once the queue is drained instead of blocking, which is what
    // ends the loop below.
    const platform::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), data_.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO), 0);
    expect_signal(run({"--crash", "throw", "--message", "boom"}, refused_base()), SIGABRT);
    ASSERT_TRUE(read_file(crash_));

    std::vector<std::string> seen;
    // Aligned so that casting positions in the buffer to inotify_event is valid.
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string_view(event->name) == "crash-pending.json")
                seen.push_back(event->mask & IN_MOVED_TO ? "moved in" : "written");
            // Each record is the fixed header plus len bytes of padded name, so a record with len
            // 16 is followed by the next one sizeof(inotify_event) + 16 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // A create or modify event under the final name would mean the file was written in place;
    // exactly one rename into that name is allowed.
    EXPECT_EQ(seen, std::vector<std::string>{"moved in"});
}

TEST_F(Probe, AWaitingReportIsNeverOverwritten) {
    // Analytics starts off, so the worker leaves the file alone, and is switched on before the crash.
    for (const std::string& old : {std::string("not json at all"), std::string()}) {
        write_file(crash_, old);
        expect_signal(run({"--analytics", "off", "--switch", "on", "--crash", "throw"}, refused_base()), SIGABRT);
        EXPECT_EQ(read_file(crash_), old);
        EXPECT_EQ(partial_reports(), std::vector<std::string>{});
    }
    // With a directory at the report's name, the report cannot be placed. The probe must still die
    // by SIGSEGV, the directory must stay, and no partial file may be left behind.
    fs::remove(crash_);
    fs::create_directory(crash_);
    expect_signal(run({"--crash", "segv"}, refused_base()), SIGSEGV);
    EXPECT_TRUE(fs::is_directory(crash_));
    EXPECT_EQ(partial_reports(), std::vector<std::string>{});
}

TEST_F(Probe, NothingIsWrittenWhileAnalyticsIsOff) {
    // Analytics off from the start, then switched off at run time: neither crash may write a
    // report.
    expect_signal(run({"--analytics", "off", "--crash", "throw"}, refused_base()), SIGABRT);
    expect_signal(run({"--switch", "off", "--crash", "segv"}, refused_base()), SIGSEGV);
    EXPECT_FALSE(fs::exists(crash_));
    // Switched on at run time, the next failure is recorded.
    expect_signal(run({"--analytics", "off", "--switch", "on", "--crash", "abort"}, refused_base()), SIGABRT);
    EXPECT_TRUE(fs::exists(crash_));
}

TEST_F(Probe, TheNextRunSendsTheReportOrKeepsItWithoutAnAnswer) {
    expect_signal(run({"--crash", "throw", "--message", "boom"}, refused_base()), SIGABRT);
    const auto report = read_file(crash_);
    ASSERT_TRUE(report);

    // Without an answer the report is kept unchanged. With analytics off it is kept and not sent,
    // even though the server is reachable.
    expect_success(run({}, refused_base()));
    EXPECT_EQ(read_file(crash_), report);
    expect_success(run({"--analytics", "off"}, server_.base()));
    EXPECT_EQ(read_file(crash_), report);
    EXPECT_TRUE(server_.requests().empty());

    // The report goes out at the start of a run that lasts a moment (an ending run cuts it short).
    server_.answer(404);
    // Even a 404 counts as an answer, so the report is deleted afterwards.
    expect_success(run({"--linger", "1000"}, server_.base()));
    const auto requests = server_.requests();
    // At least one request is required because the run's own telemetry post may also arrive, but
    // the crash post must be the first.
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/crash");
    EXPECT_EQ(keys_of(requests[0].body), (std::vector<std::string>{"app", "version", "installId", "os", "message",
                                                                    "location", "thread", "backtrace"}));
    const auto parsed = parse_crash_report(*report);
    // The sent report carries the stored fields unchanged, plus the app, version, install id and
    // os fields in front.
    const auto body = nlohmann::ordered_json::parse(requests[0].body);
    EXPECT_EQ(body["message"], "boom");
    EXPECT_EQ(body["backtrace"], parsed->backtrace);
    EXPECT_EQ(body["os"], "linux");
    EXPECT_FALSE(fs::exists(crash_));
}

}  // namespace
}  // namespace telemetry
