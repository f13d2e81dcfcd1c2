// The download proper against a model host on 127.0.0.1 that misbehaves on purpose: resumes,
// restarts, failures that keep the part file for the next run, cancels and stalls; and whatever
// else stands at a file's names.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <sys/stat.h>

#include "desktop/download.hpp"
#include "model_host.hpp"
#include "test_support/child_as.hpp"
#include "test_support/eventually.hpp"
#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using desktop_test::FakeModelHost;
using Mode = FakeModelHost::Mode;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Big enough to arrive in several pieces; the period of the host's bytes divides none of these.
constexpr std::array<ModelPackFile, 3> PACK{{{"first.txt", 3000}, {"second.bin", 70000}, {"third.dll", 1000}}};
constexpr std::uint64_t TOTAL = 74000;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Progress {
    std::uint64_t received;
    std::uint64_t total;
    bool operator==(const Progress&) const = default;
};

class DownloadTest : public ::testing::Test {
protected:
    common::Result<void> download(SteadyNow now = Clock::now, std::chrono::seconds stall_limit = 60s) {
        return download_with({.base_url = host.base_url(), .files = PACK, .now = std::move(now), .stall_limit = stall_limit});
    }
    common::Result<void> download_with(const DownloadConfig& config) {
        auto folder = hold_pack_folder(dir);
        if (!folder) return common::Error("the folder is held by another download");
        if (!*folder) return folder->error();
        return download_pack(config, **folder, cancel, [this](std::uint64_t received, std::uint64_t total) {
            std::lock_guard lock(mutex);
            progress.push_back({received, total});
        });
    }
    std::string error_of(const common::Result<void>& result) { return result ? "no error" : result.error().joined(); }

    void make_complete(const ModelPackFile& file) { desktop_test::write_content(dir / file.name, file.name, file.size); }
    void make_part(const ModelPackFile& file, std::uint64_t length) {
        desktop_test::write_content(dir / (std::string(file.name) + ".part"), file.name, length);
    }
    fs::path part(const ModelPackFile& file) const { return dir / (std::string(file.name) + ".part"); }
    void expect_complete(const ModelPackFile& file) {
        EXPECT_EQ(read_all(dir / file.name), FakeModelHost::content(file.name, 0, file.size)) << file.name;
        EXPECT_FALSE(fs::exists(part(file))) << file.name;
    }
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& request : host.requests()) out.push_back(request.path + " " + request.range);
        return out;
    }
    std::string path_of(const ModelPackFile& file) { return "/models/tesmar/" + std::string(file.name); }
    // The next run, with an honest host, asks for `file` with `range` ("" for none) and completes
    // the pack.
    void expect_next_run_completes(const ModelPackFile& file, const std::string& range) {
        host.set_rule(file.name, {Mode::HonourRange});
        const auto asked_before = host.requests().size();
        ASSERT_TRUE(download());
        const auto requests = host.requests();
        const auto again = std::find_if(requests.begin() + static_cast<std::ptrdiff_t>(asked_before), requests.end(),
                                        [&](const auto& request) { return request.path == path_of(file); });
        ASSERT_NE(again, requests.end());
        EXPECT_EQ(again->range, range) << "where the next run took up the file";
        for (const auto& complete : PACK) expect_complete(complete);
    }

    test_support::TempDir temp;
    fs::path dir = temp / "local" / "models" / "tesmar";
    FakeModelHost host{PACK};
    std::atomic<bool> cancel = false;
    std::mutex mutex;
    std::vector<Progress> progress;
};

TEST_F(DownloadTest, FetchesEveryFileIntoAFolderItCreates) {
    // A whole answer that makes up the file is the file, whichever way its end is shown.
    host.set_rule(PACK[1].name, {.framing = FakeModelHost::Framing::Chunked});
    host.set_rule(PACK[2].name, {.framing = FakeModelHost::Framing::Close});
    ASSERT_TRUE(download());
    for (const auto& file : PACK) expect_complete(file);
    EXPECT_EQ(ranges(), (std::vector<std::string>{path_of(PACK[0]) + " ", path_of(PACK[1]) + " ", path_of(PACK[2]) + " "}));
    EXPECT_EQ(progress.back(), (Progress{TOTAL, TOTAL}));
}

TEST_F(DownloadTest, NothingIsAskedForWhenEveryFileIsComplete) {
    fs::create_directories(dir);
    for (const auto& file : PACK) make_complete(file);
    ASSERT_TRUE(download());
    EXPECT_TRUE(host.requests().empty());
    EXPECT_EQ(progress, (std::vector<Progress>{{TOTAL, TOTAL}}));
}

TEST_F(DownloadTest, APartialAnswerContinuesThePartFile) {
    fs::create_directories(dir);
    make_complete(PACK[1]);
    make_complete(PACK[2]);
    make_part(PACK[0], 100);
    ASSERT_TRUE(download()) << error_of(download());
    EXPECT_EQ(ranges(), std::vector<std::string>{path_of(PACK[0]) + " bytes=100-"});
    expect_complete(PACK[0]);
}

TEST_F(DownloadTest, AWholeAnswerToARangeStartsThePartFileAgain) {
    fs::create_directories(dir);
    make_complete(PACK[1]);
    make_complete(PACK[2]);
    make_part(PACK[0], 100);
    host.set_rule(PACK[0].name, {Mode::IgnoreRange});
    ASSERT_TRUE(download());
    EXPECT_EQ(ranges(), std::vector<std::string>{path_of(PACK[0]) + " bytes=100-"});
    expect_complete(PACK[0]);
}

TEST_F(DownloadTest, APartFileAtLeastAsLongAsTheFileIsFetchedAgainWithoutARange) {
    for (const std::uint64_t extra : {0, 7}) {
        SCOPED_TRACE(extra);
        fs::create_directories(dir);
        make_complete(PACK[0]);
        make_complete(PACK[2]);
        std::ofstream(part(PACK[1]), std::ios::binary) << std::string(PACK[1].size + extra, '\0');
        ASSERT_TRUE(download());
        expect_complete(PACK[1]);
        EXPECT_EQ(ranges().back(), path_of(PACK[1]) + " ");
        fs::remove(dir / PACK[1].name);
    }
}

TEST_F(DownloadTest, AMissingFileEndsTheRunAndKeepsTheFilesBeforeIt) {
    host.set_rule(PACK[1].name, {Mode::NotFound});
    const auto result = download();
    EXPECT_EQ(error_of(result), "downloading second.bin: HTTP status 404 Not Found for url (" + host.base_url() +
                                    "/second.bin)");
    expect_complete(PACK[0]);
    EXPECT_EQ(ranges(), (std::vector<std::string>{path_of(PACK[0]) + " ", path_of(PACK[1]) + " "}));
    EXPECT_FALSE(fs::exists(part(PACK[1])));
    EXPECT_FALSE(fs::exists(dir / PACK[2].name));
    EXPECT_TRUE(progress.empty() || progress.back().received < TOTAL) << "no final report after a failure";
}

TEST_F(DownloadTest, ABodyOfTheWrongLengthIsNotMovedIntoPlace) {
    struct Case {
        std::uint64_t part_before;
        FakeModelHost::Rule rule;
        std::string error;
        bool part_kept;          // a short body is continued where its answer placed it
        std::string next_range;  // of the second run, which completes the file
    };
    const std::vector<Case> cases{
        // The partial answer placed its bytes; the whole one said no length that would have.
        {30000, {Mode::EndShort, 10}, "second.bin: got 69990 bytes, expected 70000 \u2014 will resume on retry", true,
         "bytes=69990-"},
        {0, {Mode::EndShort, 10}, "second.bin: got 69990 bytes, expected 70000 \u2014 the file starts over on retry",
         false, ""},
        {0, {Mode::SendTooMuch, 5}, "second.bin: got 70005 bytes, expected 70000 \u2014 the file starts over on retry",
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error + " after " + std::to_string(c.part_before));
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.part_before > 0) make_part(PACK[1], c.part_before);
        host.set_rule(PACK[1].name, c.rule);
        EXPECT_EQ(error_of(download()), c.error);
        EXPECT_FALSE(fs::exists(dir / PACK[1].name));
        EXPECT_EQ(fs::exists(part(PACK[1])), c.part_kept);

        host.set_rule(PACK[1].name, {Mode::HonourRange});
        ASSERT_TRUE(download());
        EXPECT_EQ(host.requests().at(host.requests().size() - 2).range, c.next_range);
        expect_complete(PACK[1]);
    }
}

TEST_F(DownloadTest, ARangeAnsweredOnlyInPartIsKeptAndContinued) {
    fs::create_directories(dir);
    make_part(PACK[1], 30000);
    host.set_rule(PACK[1].name, {Mode::ShorterRange, 20000});
    EXPECT_EQ(error_of(download()), "second.bin: got 50000 bytes, expected 70000 \u2014 will resume on retry");
    EXPECT_EQ(read_all(part(PACK[1])), FakeModelHost::content(PACK[1].name, 0, 50000));

    host.set_rule(PACK[1].name, {Mode::HonourRange});
    ASSERT_TRUE(download());
    EXPECT_EQ(host.requests().at(host.requests().size() - 2).range, "bytes=50000-");
    for (const auto& file : PACK) expect_complete(file);
}

TEST_F(DownloadTest, AHostThatLiesNeverGetsItsBytesIntoPlaceAndTheNextRunStartsClean) {
    const std::string range_error = "downloading second.bin: the host sent ";
    const std::string due = " instead of bytes 30000-69999/70000; the file starts over on retry";
    const std::string past = "; the file starts over on retry";
    struct Case {
        const ModelPackFile& file;
        std::uint64_t part_before;
        FakeModelHost::Rule rule;
        std::string error;  // the whole text, or only its start when it ends in "..."
    };
    const std::vector<Case> cases{
        {PACK[1], 0, {Mode::Endless}, "second.bin: got ..."},
        {PACK[1], 30000, {Mode::Endless}, "second.bin: got ..."},
        {PACK[1], 30000, {Mode::WrongOffset, 0}, range_error + "the range \"bytes 0-39999/70000\"" + due},
        {PACK[1], 30000, {Mode::WrongOffset, 30001}, range_error + "the range \"bytes 30001-70000/70000\"" + due},
        {PACK[1], 30000, {Mode::WrongCompleteLength, 1}, range_error + "the range \"bytes 30000-69999/70001\"" + due},
        {PACK[1], 30000, {Mode::NoContentRange}, range_error + "no range" + due},
        // A partial answer whose body runs on past the last byte it named, with other bytes.
        {PACK[1], 0, {Mode::RunsPastRange, 100}, range_error + "more than the range \"bytes 0-99/70000\"" + past},
        {PACK[1], 30000, {Mode::RunsPastRange, 100},
         range_error + "more than the range \"bytes 30000-30099/70000\"" + past},
        {PACK[2], 500, {Mode::RunsPastRange, 10},
         "downloading third.dll: the host sent more than the range \"bytes 500-509/1000\"" + past},
    };
    // Every chunk is reported: the clock moves a quarter second at each reading.
    auto now = std::make_shared<Clock::time_point>();
    const SteadyNow ticking = [now] { return *now += 250ms; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error + " after " + std::to_string(c.part_before));
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.part_before > 0) make_part(c.file, c.part_before);
        progress.clear();
        host.set_rule(c.file.name, c.rule);

        const auto error = error_of(download(ticking));
        if (c.error.ends_with("...")) {
            // Where an endless body is stopped depends on how its bytes arrive; past the size it is.
            const std::string start = c.error.substr(0, c.error.size() - 3);
            const std::string end = " bytes, expected 70000 \u2014 the file starts over on retry";
            ASSERT_TRUE(error.starts_with(start) && error.ends_with(end)) << error;
            EXPECT_GT(std::stoull(error.substr(start.size(), error.size() - start.size() - end.size())), c.file.size);
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(fs::exists(dir / c.file.name));
        EXPECT_FALSE(fs::exists(part(c.file))) << "a part file that the next run would not continue";
        std::uint64_t most = 0;
        for (const auto& report : progress) most = std::max(most, report.received);
        EXPECT_LE(most, TOTAL) << "progress beyond the total";

        expect_next_run_completes(c.file, "");
    }
}

// A whole answer (200) says that its body is the file from the first byte; only one that declares
// the file's size shows that it is. Bytes of any other are never kept for a later run.
TEST_F(DownloadTest, AWholeAnswerIsContinuedOnlyWhereItDeclaredTheFilesSize) {
    using Framing = FakeModelHost::Framing;
    const std::string starts_over = " \u2014 the file starts over on retry";
    struct Case {
        std::string name;
        std::uint64_t part_before;
        FakeModelHost::Rule rule;
        std::string error;  // the whole text, or its start and its end around "..."
        bool continued;     // the part file keeps the body's bytes for the next run
    };
    const std::vector<Case> cases{
        {"the rest of the file, with its own length", 100, {Mode::RestAsWhole, 0, Framing::Length},
         "downloading second.bin: the host declared 69900 bytes for the whole file of 70000" + starts_over, false},
        {"the rest of the file, ended by closing", 100, {Mode::RestAsWhole, 0, Framing::Close},
         "second.bin: got 69900 bytes, expected 70000" + starts_over, false},
        {"the rest of the file, in chunks", 100, {Mode::RestAsWhole, 0, Framing::Chunked},
         "second.bin: got 69900 bytes, expected 70000" + starts_over, false},
        {"the whole file, with another length", 100, {Mode::IgnoreRange, 0, {}, 140000},
         "downloading second.bin: the host declared 140000 bytes for the whole file of 70000" + starts_over, false},
        {"a whole answer in chunks, cut by the network", 0, {Mode::CutAfter, 30000, Framing::Chunked},
         "second.bin interrupted: ..." + starts_over, false},
        {"an honest whole answer, cut by the network", 0, {Mode::CutAfter, 30000}, "second.bin interrupted: ...",
         true},
        // A partial answer whose length is not its range's contradicts itself.
        {"a partial answer shorter than its range", 100, {Mode::HonourRange, 0, {}, 69890},
         "downloading second.bin: the host declared 69890 bytes for the range \"bytes 100-69999/70000\"; the file "
         "starts over on retry",
         false},
        {"a partial answer longer than its range", 100, {Mode::HonourRange, 0, {}, 69910},
         "downloading second.bin: the host declared 69910 bytes for the range \"bytes 100-69999/70000\"; the file "
         "starts over on retry",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        if (c.part_before > 0) make_part(PACK[1], c.part_before);
        host.set_rule(PACK[1].name, c.rule);

        const auto error = error_of(download());
        if (const auto gap = c.error.find("..."); gap != std::string::npos) {
            EXPECT_TRUE(error.starts_with(c.error.substr(0, gap)) && error.ends_with(c.error.substr(gap + 3))) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_FALSE(fs::exists(dir / PACK[1].name));
        if (c.continued) {
            EXPECT_EQ(read_all(part(PACK[1])), FakeModelHost::content(PACK[1].name, 0, 30000));
        } else {
            EXPECT_FALSE(fs::exists(part(PACK[1]))) << "a part file that the next run would continue";
        }
        expect_next_run_completes(PACK[1], c.continued ? "bytes=30000-" : "");
    }
}

TEST_F(DownloadTest, ACancelEndsARunWhoseConnectionSendsNothing) {
    host.set_rule(PACK[1].name, {Mode::Hold, 20000});
    auto run = std::async(std::launch::async, [this] { return download(); });
    ASSERT_TRUE(host.wait_until_held());
    ASSERT_TRUE(desktop_test::wait_for_file_size(part(PACK[1]), 20000));
    cancel = true;
    // Without the cancel the held connection would end only at the stall limit, as "interrupted".
    ASSERT_EQ(run.wait_for(test_support::kHangLimit), std::future_status::ready);
    EXPECT_EQ(error_of(run.get()), "download cancelled");
    EXPECT_EQ(read_all(part(PACK[1])), FakeModelHost::content(PACK[1].name, 0, 20000));

    cancel = false;
    host.set_rule(PACK[1].name, {Mode::HonourRange});
    ASSERT_TRUE(download());
    EXPECT_EQ(ranges().back(), path_of(PACK[2]) + " ");
    EXPECT_EQ(ranges().at(ranges().size() - 2), path_of(PACK[1]) + " bytes=20000-");
    expect_complete(PACK[1]);
}

TEST_F(DownloadTest, AStalledConnectionIsGivenUpAsInterrupted) {
    host.set_rule(PACK[1].name, {Mode::Hold, 20000});
    const auto result = download(Clock::now, 1s);
    EXPECT_TRUE(error_of(result).starts_with("second.bin interrupted: ")) << error_of(result);
    EXPECT_EQ(fs::file_size(part(PACK[1])), 20000u);
}

TEST_F(DownloadTest, NoAnswerNamesTheFile) {
    const auto result = download_with({.base_url = "http://127.0.0.1:1/models/tesmar", .files = PACK});
    EXPECT_TRUE(error_of(result).starts_with("downloading first.txt: ")) << error_of(result);
    EXPECT_FALSE(fs::exists(part(PACK[0])));
}

TEST_F(DownloadTest, AFolderThatCannotBeMadeGivesTheSystemsTextWithItsName) {
    std::ofstream(temp / "local") << "a file where a folder should be";
    EXPECT_EQ(error_of(download()), dir.string() + ": Not a directory (os error 20)");
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(DownloadTest, APartFileOrAFileThatCannotBeWrittenGivesTheSystemsTextWithItsName) {
    // A folder in place of the part file cannot be opened; one in place of the file cannot be
    // replaced. Either way it stays, and nothing after it is asked for.
    for (const auto& in_the_way : {part(PACK[0]), dir / PACK[0].name}) {
        SCOPED_TRACE(in_the_way);
        fs::remove_all(dir);
        fs::create_directories(in_the_way / "inside");
        EXPECT_EQ(error_of(download()), in_the_way.filename().string() + ": Is a directory (os error 21)");
        EXPECT_EQ(host.requests().back().path, path_of(PACK[0]));
        EXPECT_TRUE(fs::exists(in_the_way / "inside"));
        EXPECT_FALSE(fs::exists(dir / PACK[1].name));
    }
}

// A part file the download cannot write (made read-only, or left by a run with other rights) is of
// no use to it: it goes, and the file starts over. Where it cannot go, the error names it. The
// download runs as a user whom permissions bind.
class UnwritablePartFile : public DownloadTest {
protected:
    const uid_t runner = test_support::unprivileged_user();

    // The pack folder, the runner's own, with a part file of `first.txt` made by `make`.
    void prepare(const std::function<void(const fs::path& part)>& make) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(dir.c_str(), runner, runner), 0);
        make_part(PACK[0], 100);
        make(part(PACK[0]));
    }
    std::string download_as_runner() {
        return test_support::run_in_child_as(runner, [this] { return error_of(download()); });
    }
    // The run replaced the part file: the file was fetched from its first byte and is the runner's.
    void expect_started_over() {
        ASSERT_FALSE(host.requests().empty());
        EXPECT_EQ(host.requests().front().range, "") << "the part file was continued";
        for (const auto& file : PACK) expect_complete(file);
        struct stat info {};
        ASSERT_EQ(::stat((dir / PACK[0].name).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, runner);
    }
};

TEST_F(UnwritablePartFile, OneMadeReadOnlyIsReplaced) {
    prepare([this](const fs::path& part) {
        ASSERT_EQ(::chown(part.c_str(), runner, runner), 0);
        ASSERT_EQ(::chmod(part.c_str(), 0444), 0);
    });
    EXPECT_EQ(download_as_runner(), "no error");
    expect_started_over();
}

TEST_F(UnwritablePartFile, AnotherUsersIsReplacedOrNamedWhereItCannotGo) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can make a file of another user";
    const auto of_root = [](const fs::path& part) { ASSERT_EQ(::chown(part.c_str(), 0, 0), 0); };
    prepare(of_root);
    EXPECT_EQ(download_as_runner(), "no error");
    expect_started_over();

    // In a shared folder (anyone may add files, only their owners remove them) it stays.
    prepare(of_root);
    ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    EXPECT_EQ(download_as_runner(), "first.txt.part: Permission denied (os error 13)");
    EXPECT_EQ(read_all(part(PACK[0])), FakeModelHost::content(PACK[0].name, 0, 100));
    EXPECT_FALSE(fs::exists(dir / PACK[0].name));
}

TEST_F(DownloadTest, WhatStandsAtAFilesNamesIsReplacedNeverWrittenThrough) {
    const fs::path elsewhere = temp / "elsewhere";
    struct Case {
        std::string name;
        fs::path at;  // the part file's name or the file's own
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases{
        // Opened for writing, a named pipe waits for a reader that never comes.
        {"named pipe", part(PACK[0]), [](const fs::path& p) { ASSERT_TRUE(test_support::make_fifo(p)); }},
        // Shorter than the file: followed, it would be continued and written into.
        {"link to a file", part(PACK[0]), [&](const fs::path& p) { fs::create_symlink(elsewhere / "precious.txt", p); }},
        {"link to nothing", part(PACK[0]), [&](const fs::path& p) { fs::create_symlink(elsewhere / "made.txt", p); }},
        {"second name of a file", part(PACK[0]),
         [&](const fs::path& p) { fs::create_hard_link(elsewhere / "precious.txt", p); }},
        {"link at the file's name", dir / PACK[0].name,
         [&](const fs::path& p) { fs::create_symlink(elsewhere / "precious.txt", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::remove_all(elsewhere);
        fs::create_directories(dir);
        fs::create_directories(elsewhere);
        std::ofstream(elsewhere / "precious.txt") << "keep these bytes";
        make_complete(PACK[1]);
        make_complete(PACK[2]);
        c.make(c.at);
        const auto asked_before = host.requests().size();

        const auto result = test_support::call_with_hang_limit(c.at, [this] { return download(); });
        EXPECT_TRUE(result) << error_of(result);
        ASSERT_GT(host.requests().size(), asked_before);
        EXPECT_EQ(host.requests()[asked_before].range, "") << "what stood there was continued";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / PACK[0].name)));
        expect_complete(PACK[0]);
        EXPECT_EQ(read_all(elsewhere / "precious.txt"), "keep these bytes");
        EXPECT_FALSE(fs::exists(elsewhere / "made.txt"));
    }
}

TEST_F(DownloadTest, ProgressCountsEveryByteOfThePackSoFar) {
    fs::create_directories(dir);
    make_complete(PACK[0]);
    make_part(PACK[1], 100);
    // Every reading of the clock is a quarter second later: each chunk is reported.
    auto now = std::make_shared<Clock::time_point>();
    ASSERT_TRUE(download([now] { return *now += 250ms; }));
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.back(), (Progress{TOTAL, TOTAL}));
    std::uint64_t previous = PACK[0].size + 100;
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].total, TOTAL);
        EXPECT_GT(progress[i].received, previous) << i;
        EXPECT_LE(progress[i].received, TOTAL) << i;
        previous = progress[i].received;
    }
    EXPECT_EQ(progress[progress.size() - 2].received, TOTAL) << "the last file's last chunk";
    EXPECT_NE(std::find(progress.begin(), progress.end(), Progress{PACK[0].size + PACK[1].size, TOTAL}), progress.end())
        << "the resumed file's last chunk counts the bytes kept from before";
}

TEST_F(DownloadTest, FilesThatArriveWithinTheIntervalReportNothingOfTheirOwn) {
    const Clock::time_point frozen{};
    ASSERT_TRUE(download([frozen] { return frozen; }));
    EXPECT_EQ(progress, (std::vector<Progress>{{TOTAL, TOTAL}}));
}

TEST(ProgressThrottle, ReportsOnlyAfter200WholeMillisecondsSinceTheStartOrTheLastReport) {
    auto now = std::make_shared<Clock::time_point>();
    std::vector<std::uint64_t> emitted;
    ProgressThrottle throttle([now] { return *now; },
                              [&](std::uint64_t received) {
                                  emitted.push_back(received);
                                  *now += 30ms;  // the report itself takes time; the next interval starts after it
                              });
    const auto at = [&](std::chrono::microseconds when, std::uint64_t received) {
        *now = Clock::time_point(when);
        throttle.after_chunk(received);
    };
    *now = Clock::time_point(1ms);
    throttle.restart();
    at(100ms, 1);
    at(200ms + 999us, 2);  // 199.999 ms: not yet
    at(201ms, 3);          // 200 ms: reported, the interval restarts at 231 ms
    at(430ms, 4);
    at(431ms, 5);
    throttle.restart();  // a new file: its interval starts at the current 461 ms
    at(600ms, 6);
    at(661ms, 7);
    EXPECT_EQ(emitted, (std::vector<std::uint64_t>{3, 5, 7}));
}

}  // namespace
}  // namespace desktop
