// The job thread's event sequences, byte for byte, with scripted analyses and a scripted clock.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "desktop/jobs.hpp"
#include "job_fixture.hpp"
#include "tesmar/report_html.hpp"
#include "tesmar/report_json.hpp"
#include "test_support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using desktop::AnalyzeJob;
using desktop::BatchJob;
using desktop::ReloadJob;
using desktop_test::JobThreadFixture;
using desktop_test::RecordedEvent;
using tesmar::Band;

// What the scripted analysis does for one path: score this many windows, then give its result.
struct Script {
    // The number of progress calls the analysis makes, each as (i, windows); zero means no
    // progress event.
    int windows = 0;
    // When set, the analysis returns this report; otherwise it returns error.
    std::optional<tesmar::Report> report;
    std::optional<common::Error> error;
};

desktop::JobServices scripted(std::map<fs::path, Script> scripts, desktop::EngineLoader loader) {
    desktop::JobServices services;
    services.load_engine = std::move(loader);
    // scripts.at throws for a path that has no script, so tests with an empty map rely on the job
    // thread never calling analyze.
    services.analyze = [scripts = std::move(scripts)](const tesmar::Engine&, const fs::path& path,
                                                      const std::atomic<bool>&,
                                                      const tesmar::ProgressCallback& progress) -> common::Result<tesmar::Report> {
        const Script& script = scripts.at(path);
        // For windows = 2 this reports (1, 2) then (2, 2), which the job thread turns into two
        // progress events.
        for (int i = 1; i <= script.windows; ++i) progress(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(script.windows));
        if (script.report) return *script.report;
        return *script.error;
    };
    // Every analysis takes 2.5 seconds.
    auto ticks = std::make_shared<int>(0);
    // Tick n gives 100000 + (n / 2) * 10000 + (n % 2) * 2500 ms: ticks 0 and 1 are 100000 and
    // 102500, ticks 2 and 3 are 110000 and 112500, so each pair of readings is 2.5 s apart.
    services.now = [ticks] {
        const int tick = (*ticks)++;
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(100000 + (tick / 2) * 10000 + (tick % 2) * 2500));
    };
    // A fixed day, so the rendered HTML in the batch test can be compared byte for byte.
    services.today = [] { return std::string("2031-02-03"); };
    return services;
}

// Builds the status payload by hand; the message is inserted without escaping, so it must hold no
// quote or backslash.
RecordedEvent status(const char* state, const char* message = nullptr) {
    return {"tesmar:status", std::string("{\"state\":\"") + state + "\",\"message\":" +
                                 (message ? std::string("\"") + message + "\"" : std::string("null")) + "}"};
}
// Uses the production payload builder, so the expected progress events follow its exact format.
RecordedEvent progress(int id, int done, int total) {
    return {"tesmar:progress", desktop::progress_payload(static_cast<std::uint64_t>(id), static_cast<std::uint64_t>(done),
                                                         static_cast<std::uint64_t>(total))};
}
RecordedEvent report_event(const std::string& payload) { return {"tesmar:report", payload}; }
RecordedEvent batch_progress(const std::string& payload) { return {"tesmar:batch-progress", payload}; }
RecordedEvent batch_done(const std::string& payload) { return {"tesmar:batch-done", payload}; }

const RecordedEvent LOADING = status("loading");
const RecordedEvent READY = status("ready");
const RecordedEvent READY_NO_ENGINE = status("ready", "Analysis engine not installed yet");
const RecordedEvent WORKING = status("working");

// Dereferences the result of write_report_json to get the JSON text of the report, which is
// spliced into the expected report payload.
std::string report_json(const tesmar::Report& report) { return *tesmar::write_report_json(report); }

TEST(JobThread, ASuccessfulAnalysisReportsItsWallTimeAndRecordsIt) {
    const auto report = desktop_test::sample_report("/in/ten.wav");
    JobThreadFixture jobs(scripted({{"/in/ten.wav", {2, report, {}}}}, desktop_test::loads_test_engine()));
    jobs.send(AnalyzeJob{"/in/ten.wav", desktop::new_cancel_flag(), 1});
    jobs.stop();
    // LOADING and READY come from the engine load at start; WORKING and both progress events
    // follow, then the report with wallS 2.5 from the scripted clock, and READY again when the job
    // ends.
    const std::vector<RecordedEvent> expected{
        LOADING, READY, WORKING, progress(1, 1, 2), progress(1, 2, 2),
        report_event(R"({"id":1,"ok":true,"cancelled":false,"report":)" + report_json(report) +
                     R"(,"wallS":2.5,"error":null})"),
        READY};
    EXPECT_EQ(jobs.app().events(), expected);
    // The 2.5 s wall time is recorded in milliseconds as 2500.0.
    EXPECT_EQ(jobs.telemetry().drain(), std::vector<std::string>{"check_run=2500.0"});
}

struct FailureCase {
    const char* name;
    common::Error error;
    std::string payload;
    std::vector<std::string> telemetry;
};

TEST(JobThread, CancelledAndFailedAnalysesReportTheirOutcome) {
    // Cancellation is recognized only from the outermost message: "cancelled" alone or as the
    // added context counts, while "cancelled" under a "decoding" context is a failure reported as
    // "decoding: cancelled", and only failures record a check_run event without a value.
    const std::vector<FailureCase> cases{
        {"cancelled", common::Error("cancelled"),
         R"({"id":4,"ok":false,"cancelled":true,"report":null,"wallS":null,"error":null})", {}},
        {"cancelled with causes", common::Error("broken pipe").context("cancelled"),
         R"({"id":4,"ok":false,"cancelled":true,"report":null,"wallS":null,"error":null})", {}},
        {"cancelled wrapped in context", common::Error("cancelled").context("decoding"),
         R"({"id":4,"ok":false,"cancelled":false,"report":null,"wallS":null,"error":"decoding: cancelled"})",
         {"check_run"}},
        {"failure", common::Error("exit code: 1").context("ffprobe failed"),
         R"({"id":4,"ok":false,"cancelled":false,"report":null,"wallS":null,"error":"ffprobe failed: exit code: 1"})",
         {"check_run"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case, so events and telemetry never carry over between cases.
        JobThreadFixture jobs(scripted({{"/in/a.wav", {1, {}, c.error}}}, desktop_test::loads_test_engine()));
        jobs.send(AnalyzeJob{"/in/a.wav", desktop::new_cancel_flag(), 4});
        jobs.stop();
        const std::vector<RecordedEvent> expected{LOADING, READY, WORKING, progress(4, 1, 1), report_event(c.payload), READY};
        EXPECT_EQ(jobs.app().events(), expected);
        EXPECT_EQ(jobs.telemetry().drain(), c.telemetry);
    }
}

TEST(JobThread, WithoutAnEngineEveryAnalysisAsksToWait) {
    JobThreadFixture jobs(scripted({}, desktop_test::loads_no_engine()));
    jobs.send(AnalyzeJob{"/in/a.wav", desktop::new_cancel_flag(), 2});
    jobs.stop();
    // With no engine, the job never calls analyze (the script map is empty), so there is no
    // progress event; the ready status keeps its message before and after the job.
    const std::vector<RecordedEvent> expected{
        LOADING, READY_NO_ENGINE, WORKING,
        report_event(R"({"id":2,"ok":false,"cancelled":false,"report":null,"wallS":null,)"
                     R"("error":"The analysis engine is still downloading. One moment."})"),
        READY_NO_ENGINE};
    EXPECT_EQ(jobs.app().events(), expected);
    EXPECT_EQ(jobs.telemetry().drain(), std::vector<std::string>{"check_run"});
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(JobThread, APathHoldingANulCharacterIsRefusedNotCutShort) {
    // Fourteen bytes including the NUL; built with an explicit length so the string is not cut at
    // the NUL, and the job must refuse it with EINVAL (os error 22) instead of analysing
    // "/in/a.wav".
    const std::string path("/in/a.wav\0.txt", 14);
    JobThreadFixture jobs(scripted({}, desktop_test::loads_test_engine()));
    jobs.send(AnalyzeJob{path, desktop::new_cancel_flag(), 1});
    jobs.stop();
    const std::vector<RecordedEvent> expected{
        LOADING, READY, WORKING,
        report_event(R"({"id":1,"ok":false,"cancelled":false,"report":null,"wallS":null,)"
                     R"x("error":"Invalid argument (os error 22)"})x"),
        READY};
    EXPECT_EQ(jobs.app().events(), expected);
}

TEST(JobThread, ABatchCancelledBeforeItsFirstFileRunsNothing) {
    JobThreadFixture jobs(scripted({}, desktop_test::loads_test_engine()));
    auto cancel = desktop::new_cancel_flag();
    // The flag is set before the job is sent, so the batch stops before its first file: done 0 of
    // 2, no batch-progress event and no telemetry.
    cancel->store(true);
    jobs.send(BatchJob{{"/in/a.wav", "/in/b.wav"}, jobs.dir(), cancel, 3});
    jobs.stop();
    const std::vector<RecordedEvent> expected{LOADING, READY, WORKING,
                                              batch_done(R"({"id":3,"done":0,"total":2,"cancelled":true})"), READY};
    EXPECT_EQ(jobs.app().events(), expected);
    EXPECT_TRUE(jobs.telemetry().drain().empty());
}

TEST(JobThread, ABatchReportsEveryFileAndKeepsReportsOfTheSameStemApart) {
    const auto strong = desktop_test::sample_report("/in/talk.wav", Band::strong_synthetic_indicators);
    const auto genuine = desktop_test::sample_report("/in/talk.mp3", Band::consistent_with_genuine);
    JobThreadFixture jobs(scripted({{"/in/talk.wav", {1, strong, {}}},
                                    {"/in/bad.wav", {0, {}, common::Error("no audio stream")}},
                                    {"/in/talk.mp3", {1, genuine, {}}}},
                                   desktop_test::loads_test_engine()));
    const fs::path out = jobs.dir() / "out";
    fs::create_directory(out);
    // An older report in the folder, under the name talk.wav's report will take.
    std::ofstream(out / "talk (voice analysis).html") << "an older report";
    jobs.send(BatchJob{{"/in/talk.wav", "/in/bad.wav", "/in/talk.mp3"}, out, desktop::new_cancel_flag(), 5});
    jobs.stop();
    // bad.wav scores no windows, so it has no progress event, only a failed batch-progress with a
    // null band; progress events carry the batch id 5.
    const std::vector<RecordedEvent> expected{
        LOADING, READY, WORKING, progress(5, 1, 1),
        batch_progress(R"({"id":5,"index":0,"total":3,"path":"/in/talk.wav","ok":true,"band":"strong_synthetic_indicators","error":null})"),
        batch_progress(R"({"id":5,"index":1,"total":3,"path":"/in/bad.wav","ok":false,"band":null,"error":"no audio stream"})"),
        progress(5, 1, 1),
        batch_progress(R"({"id":5,"index":2,"total":3,"path":"/in/talk.mp3","ok":true,"band":"consistent_with_genuine","error":null})"),
        batch_done(R"({"id":5,"done":2,"total":3,"cancelled":false})"), READY};
    EXPECT_EQ(jobs.app().events(), expected);
    // The older report was replaced by talk.wav's report, and talk.mp3's report took the next
    // suffix, " (2)".
    EXPECT_EQ(read_file(out / "talk (voice analysis).html"), tesmar::render_report_html(strong, "2031-02-03"));
    EXPECT_EQ(read_file(out / "talk (2) (voice analysis).html"), tesmar::render_report_html(genuine, "2031-02-03"));
    // Exactly two entries: the replaced report and the (2) one; the failed file wrote nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
    // Batches record their usage event in the command, not here.
    EXPECT_TRUE(jobs.telemetry().drain().empty());
}

TEST(JobThread, ABatchIntoAMissingFolderKeepsTheBandAndSaysWhyNothingWasWritten) {
    const auto report = desktop_test::sample_report("/in/a.wav", Band::weak_synthetic_indicators);
    JobThreadFixture jobs(scripted({{"/in/a.wav", {0, report, {}}}}, desktop_test::loads_test_engine()));
    jobs.send(BatchJob{{"/in/a.wav"}, jobs.dir() / "missing", desktop::new_cancel_flag(), 6});
    jobs.stop();
    const std::vector<RecordedEvent> expected{
        LOADING, READY, WORKING,
        batch_progress(R"({"id":6,"index":0,"total":1,"path":"/in/a.wav","ok":false,"band":"weak_synthetic_indicators",)"
                       R"x("error":"could not write the report: No such file or directory (os error 2)"})x"),
        batch_done(R"({"id":6,"done":0,"total":1,"cancelled":false})"), READY};
    EXPECT_EQ(jobs.app().events(), expected);
    // The batch does not create a missing output folder.
    EXPECT_FALSE(fs::exists(jobs.dir() / "missing"));
}

// The batch events among everything the job thread sent.
std::vector<RecordedEvent> batch_events(JobThreadFixture& jobs) {
    std::vector<RecordedEvent> events;
    for (const auto& event : jobs.app().events()) {
        if (event.name.starts_with("tesmar:batch-")) events.push_back(event);
    }
    return events;
}

// A report name that leads onto one of the batch's own recordings, analysed for real.
struct InputCollision {
    // How the report folder's entry named link_name reaches a recording: none, a symbolic link or
    // a hard link.
    enum class Link { none, symbolic, hard };
    const char* name;
    std::vector<fs::path> recordings;  // made as audio, the batch's paths in this order
    Link link;
    fs::path link_name;    // in the report folder, naming...
    fs::path link_target;  // ...this recording
    fs::path out;
    std::size_t refused;                // the input whose report would land on a recording
    fs::path refused_report;            // that report's name
    std::vector<fs::path> written;      // the other reports, in batch order
};

TEST(JobThread, ABatchNeverWritesOntoItsOwnRecordings) {
    using Link = InputCollision::Link;
    // First case: out/"a (voice analysis).html" is a symbolic link to b.wav, so a.wav's report
    // (input 0) is refused. Second case: a hard link named b's report points at a.wav, so input 1
    // is refused. Third case: the folder is the recordings' own, and the second recording already
    // bears a.wav's report name.
    const std::vector<InputCollision> cases{
        {"a link named like a report", {"in/a.wav", "in/b.wav"}, Link::symbolic, "a (voice analysis).html", "in/b.wav",
         "out", 0, "a (voice analysis).html", {"b (voice analysis).html"}},
        {"a hard link named like a report", {"in/a.wav", "in/b.wav"}, Link::hard, "b (voice analysis).html", "in/a.wav",
         "out", 1, "b (voice analysis).html", {"a (voice analysis).html"}},
        {"a recording named like another's report", {"rec/a.wav", "rec/a (voice analysis).html", "rec/b.wav"},
         Link::none, {}, {}, "rec", 0, "a (voice analysis).html",
         {"a (voice analysis) (voice analysis).html", "b (voice analysis).html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only load_engine is set here, so each analysis runs with the services' own analyze.
        desktop::JobServices services;
        services.load_engine = desktop_test::loads_test_engine();
        JobThreadFixture jobs(services);
        const fs::path out = jobs.dir() / c.out;
        std::vector<fs::path> paths;
        std::vector<std::string> bytes;
        for (const fs::path& recording : c.recordings) {
            paths.push_back(jobs.dir() / recording);
            fs::create_directories(paths.back().parent_path());
            // The "-f wav" arguments make the file WAV audio even when its name ends in ".html",
            // as the third case needs.
            test_support::sine_audio(paths.back(), 2, 16000, 1, {"-f", "wav"});
            bytes.push_back(read_file(paths.back()));
        }
        fs::create_directories(out);
        if (c.link == Link::symbolic) fs::create_symlink(jobs.dir() / c.link_target, out / c.link_name);
        if (c.link == Link::hard) fs::create_hard_link(jobs.dir() / c.link_target, out / c.link_name);

        jobs.send(BatchJob{paths, out, desktop::new_cancel_flag(), 7});
        jobs.stop();

        std::vector<RecordedEvent> expected;
        for (std::size_t index = 0; index < paths.size(); ++index) {
            std::optional<std::string> error;
            if (index == c.refused) {
                error = "could not write the report: the report would overwrite the recording: " +
                        (out / c.refused_report).string();
            }
            expected.push_back(batch_progress(desktop::batch_progress_payload(7, index, paths.size(), paths[index], !error,
                                                                              Band::inconclusive, error)));
        }
        // All files but the refused one count as done, for example 1 of 2 in the link cases.
        expected.push_back(batch_done(desktop::batch_done_payload(7, paths.size() - 1, paths.size(), false)));
        EXPECT_EQ(batch_events(jobs), expected);
        for (std::size_t index = 0; index < paths.size(); ++index) {
            // Every recording keeps its bytes, including the one a link or name led the report
            // onto.
            EXPECT_TRUE(read_file(paths[index]) == bytes[index]) << paths[index] << " lost its bytes";
        }
        std::size_t report = 0;
        // Walks inputs and written names together, skipping the refused input; each report's title
        // names its own recording.
        for (std::size_t index = 0; index < paths.size(); ++index) {
            if (index == c.refused) continue;
            const std::string html = read_file(out / c.written.at(report++));
            EXPECT_TRUE(html.starts_with("<!doctype html>")) << c.written.at(report - 1);
            EXPECT_NE(html.find("<title>Voice analysis report: " + paths[index].filename().string() + "</title>"),
                      std::string::npos);
        }
    }
}

std::string repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Recordings whose names are near the longest a folder entry allows (255 bytes), in folders of
// their own, and the reports a batch of them must write: " (voice analysis).html" takes 22 bytes and
// " (2)" 4 more, so a stem keeps at most 233 or 229 bytes, cut between characters.
struct LongName {
    const char* name;
    std::vector<std::string> stems;
    std::vector<std::string> reports;
};

TEST(JobThread, ABatchWritesTheReportsOfRecordingsWithNamesAsLongAsAllowed) {
    // One character of three bytes (U+20AC in UTF-8).
    const std::string euro = "\xE2\x82\xAC";
    // In the ASCII case, 240 + 22 is 262 bytes, over 255, so the first report keeps 233 bytes of
    // stem and the second, which adds " (2)", keeps 229.
    const std::vector<LongName> cases{
        {"ASCII", {std::string(240, 'a'), std::string(240, 'a')},
         {std::string(233, 'a') + " (voice analysis).html", std::string(229, 'a') + " (2) (voice analysis).html"}},
        // 233 and 229 bytes both end inside a three-byte character.
        {"three-byte characters", {repeat(euro, 80), repeat(euro, 80)},
         {repeat(euro, 77) + " (voice analysis).html", repeat(euro, 76) + " (2) (voice analysis).html"}},
        {"a stem that just fits", {std::string(233, 'b'), std::string(233, 'b')},
         {std::string(233, 'b') + " (voice analysis).html", std::string(229, 'b') + " (2) (voice analysis).html"}},
        {"stems alike up to the cut", {std::string(233, 'c') + "first", std::string(233, 'c') + "second"},
         {std::string(233, 'c') + " (voice analysis).html", std::string(229, 'c') + " (2) (voice analysis).html"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop::JobServices services;
        services.load_engine = desktop_test::loads_test_engine();
        JobThreadFixture jobs(services);
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < c.stems.size(); ++i) {
            // Each recording gets a folder of its own, since two cases use the same name twice.
            paths.push_back(jobs.dir() / "in" / std::to_string(i) / (c.stems[i] + ".wav"));
            fs::create_directories(paths.back().parent_path());
            test_support::sine_audio(paths.back(), 2, 16000, 1, {"-f", "wav"});
        }
        const fs::path out = jobs.dir() / "out";
        fs::create_directory(out);

        jobs.send(BatchJob{paths, out, desktop::new_cancel_flag(), 9});
        jobs.stop();

        std::vector<RecordedEvent> expected;
        for (std::size_t index = 0; index < paths.size(); ++index) {
            expected.push_back(batch_progress(desktop::batch_progress_payload(9, index, paths.size(), paths[index], true,
                                                                              Band::inconclusive, std::nullopt)));
        }
        expected.push_back(batch_done(desktop::batch_done_payload(9, paths.size(), paths.size(), false)));
        EXPECT_EQ(batch_events(jobs), expected);
        for (std::size_t index = 0; index < paths.size(); ++index) {
            const std::string html = read_file(out / c.reports[index]);
            EXPECT_NE(html.find("<title>Voice analysis report: " + paths[index].filename().string() + "</title>"),
                      std::string::npos)
                << c.reports[index];
        }
        // Two reports and nothing else, so no name was cut differently or written twice.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
    }
}

TEST(JobThread, ABatchCancelledDuringAFileSkipsItsProgressAndTheRest) {
    const auto report = desktop_test::sample_report("/in/a.wav");
    // a.wav succeeds without progress, b.wav reports one window and then returns "cancelled", and
    // c.wav has no script, so analyze must never be called for it.
    JobThreadFixture jobs(scripted({{"/in/a.wav", {0, report, {}}}, {"/in/b.wav", {1, {}, common::Error("cancelled")}}},
                                   desktop_test::loads_test_engine()));
    jobs.send(BatchJob{{"/in/a.wav", "/in/b.wav", "/in/c.wav"}, jobs.dir(), desktop::new_cancel_flag(), 8});
    jobs.stop();
    // b.wav gets its progress event but no batch-progress, and the batch ends at done 1 of 3,
    // cancelled, although the flag was never set.
    const std::vector<RecordedEvent> expected{
        LOADING, READY, WORKING,
        batch_progress(R"({"id":8,"index":0,"total":3,"path":"/in/a.wav","ok":true,"band":"inconclusive","error":null})"),
        progress(8, 1, 1), batch_done(R"({"id":8,"done":1,"total":3,"cancelled":true})"), READY};
    EXPECT_EQ(jobs.app().events(), expected);
}

TEST(JobThread, AFailedReloadAfterAGoodOneLeavesNoEngine) {
    int loads = 0;
    // The first load, at the thread's start, gives the engine; every later one gives none. loads
    // is captured by reference and outlives the fixture, which is declared after it and stopped
    // before this test ends.
    desktop::EngineLoader first_only = [&loads](const fs::path&) {
        return ++loads == 1 ? desktop_test::open_test_engine() : std::nullopt;
    };
    JobThreadFixture jobs(scripted({}, first_only));
    jobs.send(ReloadJob{"/nowhere"});
    jobs.send(AnalyzeJob{"/in/a.wav", desktop::new_cancel_flag(), 9});
    jobs.stop();
    // The failed reload leaves no engine: the earlier one is not kept, and the analysis asks to
    // wait.
    const std::vector<RecordedEvent> expected{
        LOADING, READY, LOADING, READY_NO_ENGINE, WORKING,
        report_event(R"({"id":9,"ok":false,"cancelled":false,"report":null,"wallS":null,)"
                     R"("error":"The analysis engine is still downloading. One moment."})"),
        READY_NO_ENGINE};
    EXPECT_EQ(jobs.app().events(), expected);
}

TEST(JobThread, ReportNamesFollowTheLastComponentsStem) {
    // Only the last extension is dropped ("take.final.m4a" gives "take.final"); a leading dot is
    // not an extension; a trailing slash or "." falls back to the folder's name; "..", "/" and ""
    // give "recording".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/in/take.final.m4a", "take.final"}, {"/in/.profile", ".profile"}, {"/in/name.", "name"},
        {"/in/talk", "talk"},                 {"/in/dir/", "dir"},          {"/in/dir/.", "dir"},
        {"/in/..", "recording"},              {"/", "recording"},           {"", "recording"},
        {"relative.wav", "relative"},
    };
    for (const auto& [input, stem] : cases) {
        desktop::BatchReportNames names;
        EXPECT_EQ(names.next(input), stem + " (voice analysis).html") << input;
    }
    // One instance across these calls: "x (2).wav" has the stem "x (2)", which is already given,
    // so it gets "x (2) (2)", and the next plain x takes the next free number, 3.
    desktop::BatchReportNames names;
    EXPECT_EQ(names.next("/a/x.wav"), "x (voice analysis).html");
    EXPECT_EQ(names.next("/b/x.mp3"), "x (2) (voice analysis).html");
    EXPECT_EQ(names.next("/c/x (2).wav"), "x (2) (2) (voice analysis).html");
    EXPECT_EQ(names.next("/d/x.ogg"), "x (3) (voice analysis).html");
}

TEST(JobThread, ManyRecordingsOfOneStemTakeTheNextFreeSuffixEach) {
    desktop::BatchReportNames names;
    std::vector<std::string> given{names.next("/in/talk (3).wav")};
    // 5000 plain stems: "talk", then "talk (2)", then 4 to 5001, skipping 3, which is taken.
    for (int i = 0; i < 5000; ++i) given.push_back(names.next("/in/" + std::to_string(i) + "/talk.wav"));
    given.push_back(names.next("/in/talk (3).mp3"));
    given.push_back(names.next("/in/talk (5000).wav"));
    given.push_back(names.next("/in/talk.mp3"));

    // "talk (3)" was taken first, so the stem skips it, and the stems that collide later with a
    // suffixed name go on to their own suffixes.
    std::vector<std::string> expected{"talk (3) (voice analysis).html", "talk (voice analysis).html",
                                      "talk (2) (voice analysis).html"};
    for (int n = 4; n <= 5001; ++n) expected.push_back("talk (" + std::to_string(n) + ") (voice analysis).html");
    // The later "talk (3)" and "talk (5000)" collide with given names and get " (2)" on their own
    // stems; the final plain "talk" gets 5002, the next free number.
    expected.push_back("talk (3) (2) (voice analysis).html");
    expected.push_back("talk (5000) (2) (voice analysis).html");
    expected.push_back("talk (5002) (voice analysis).html");
    EXPECT_EQ(given, expected);
}

TEST(JobThread, ReportDatesAreUtcDays) {
    using namespace std::chrono;
    // 23:59 on a day still gives that day; adding 24 hours at the end of 1999 rolls over to the
    // next day and year; the clock's epoch gives 1970-01-01.
    EXPECT_EQ(desktop::format_date(sys_days{2025y / March / 7} + hours(23) + minutes(59)), "2025-03-07");
    EXPECT_EQ(desktop::format_date(sys_days{1999y / December / 31} + hours(24)), "2000-01-01");
    EXPECT_EQ(desktop::format_date(system_clock::time_point{}), "1970-01-01");
}

}  // namespace
