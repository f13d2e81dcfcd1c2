// send_pending_crash_report: what is sent, and when the file stays or goes.

#include "worker_fixture.hpp"

namespace telemetry {
namespace {

using namespace telemetry_test;
using CrashUpload = WorkerTest;

constexpr const char* kReport = R"({"message":"m","location":"l","thread":"t","backtrace":"b"})";

TEST_F(CrashUpload, SendsTheFourTextsAfterTheClientMembersAndRemovesTheFile) {
    const auto path = dir_ / "crash-pending.json";
    auto worker = state();
    // Every body starts with the client fields in this order. The four crash texts follow in a
    // fixed order, whatever order the file used.
    const std::string head = R"({"app":"tesmar","version":"0.6.0","installId":")" + worker.install_id + R"(","os":"linux",)";
    const std::string long_message(3000, 'x');
    const struct {
        std::string file;
        std::string sent;
    } cases[] = {
        {kReport, R"("message":"m","location":"l","thread":"t","backtrace":"b"})"},
        {R"({"backtrace":"b\n1","extra":{"message":1},"thread":"t","location":"l","message":"é\"q"})",
         R"("message":"é\"q","location":"l","thread":"t","backtrace":"b\n1"})"},
        {R"(["m","l","t","b"])", R"("message":"m","location":"l","thread":"t","backtrace":"b"})"},
        {R"(["","","",""])", R"("message":"","location":"","thread":"","backtrace":""})"},
        // The writer's limits do not apply to what is read back.
        {"[\"" + long_message + R"(","l","t","b"])", "\"message\":\"" + long_message + R"(","location":"l","thread":"t","backtrace":"b"})"},
    };
    // The same path is rewritten for each case. Each call must add exactly one request and leave
    // no file behind.
    for (const auto& c : cases) {
        write_file(path, c.file);
        const auto before = server_.requests().size();
        send_pending_crash_report(worker);
        const auto requests = server_.requests();
        // ASSERT stops the loop at the first case that sends nothing, since the later checks would
        // otherwise read a stale request.
        ASSERT_EQ(requests.size(), before + 1) << c.file;
        EXPECT_EQ(requests.back().path, "/api/crash");
        EXPECT_EQ(requests.back().content_type, "application/json");
        EXPECT_EQ(requests.back().body, head + c.sent);
        EXPECT_FALSE(std::filesystem::exists(path)) << c.file;
    }
}

// Each report the reader rejects, from empty text to a wrong array length, is deleted, and nothing
// at all is sent.
TEST_F(CrashUpload, DeletesAnUnparsableReportUnsent) {
    const auto path = dir_ / "crash-pending.json";
    auto worker = state();
    for (const std::string& file : std::vector<std::string>{
             "", " \n", "null", R"({"message":"m","location":"l")", std::string(kReport) + " {}",
          R"({"message":"m","message":"m","location":"l","thread":"t","backtrace":"b"})",
          R"({"message":"m","location":"l","thread":"t"})", R"({"message":"m","location":"l","thread":null,"backtrace":"b"})",
          R"({"message":"m","location":"l","thread":1,"backtrace":"b"})", R"(["m","l","t"])", R"(["m","l","t","b","x"])"}) {
        write_file(path, file);
        send_pending_crash_report(worker);
        EXPECT_FALSE(std::filesystem::exists(path)) << file;
    }
    EXPECT_TRUE(server_.requests().empty());
}

// Any HTTP status, even 404 or 500, settles the report and removes the file. Only when no answer
// comes back is the file kept byte for byte.
TEST_F(CrashUpload, AnyAnswerSettlesTheReportAndNoAnswerKeepsIt) {
    const auto path = dir_ / "crash-pending.json";
    for (const int status : {404, 500}) {
        server_.answer(status);
        auto worker = state();
        write_file(path, kReport);
        send_pending_crash_report(worker);
        EXPECT_FALSE(std::filesystem::exists(path)) << status;
    }
    // The worker is built only after the base points at a refused address.
    ScopedEnv unreachable("QUELLWISE_API_BASE", refused_base());
    auto worker = state();
    write_file(path, kReport);
    send_pending_crash_report(worker);
    EXPECT_EQ(read_file(path), kReport);
}

// A file holding an invalid UTF-8 byte stays unchanged, and a directory at the path is left alone.
// Neither produces a request.
TEST_F(CrashUpload, LeavesAReportThatCannotBeReadAsText) {
    const auto path = dir_ / "crash-pending.json";
    auto worker = state();
    const std::string bad = "[\"m\xff\",\"l\",\"t\",\"b\"]";
    write_file(path, bad);
    send_pending_crash_report(worker);
    // The second call shows that a kept file is not removed on a later try either.
    send_pending_crash_report(worker);
    EXPECT_EQ(read_file(path), bad);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    send_pending_crash_report(worker);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace telemetry
