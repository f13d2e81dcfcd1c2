/*
 * Exercises starting, draining, waiting on and killing an external decoder process, using shell
 * scripts that FakeTools writes under the name ffmpeg. decode_error follows the order the decoder
 * code expects: spawn_decoder, read standard output to its end, then wait_decoder. The wait's
 * error text joins the exit status or signal with the kept tail of standard error. The other tests
 * check the exact argument list, a failed spawn, kill_decoder on running and ended children,
 * cleanup when a decoder leaves scope, StderrTail on its own, both time limits, and the refusal of
 * inputs that are not regular files.
 */
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "fake_tools.hpp"
#include "tesmar/decoder.hpp"

namespace tesmar {
namespace {

using testing::FakeTools;
using DecoderTest = testing::NoChildLeft;

// Runs a fake ffmpeg through spawn, a read of its whole output and wait; gives the wait's error text
// ("" on success).
std::string decode_error(std::string_view body) {
    FakeTools tools;
    tools.ffmpeg(body);
    auto decoder = spawn_decoder(tools.folder() / "ffmpeg", "/in.wav");
    EXPECT_TRUE(decoder.ok()) << decoder.error().joined();
    if (!decoder.ok()) return "spawn failed";
    char buffer[4096];
    // The loop drains standard output before waiting, and a failed read or one that fills less
    // than the buffer ends it. The 300000-byte case needs this because it writes more than a pipe
    // usually holds unread.
    while (true) {
        auto n = platform::read_full(decoder->stdout_pipe.get(), buffer, sizeof buffer);
        if (!n || *n < sizeof buffer) break;
    }
    // The decoder is moved into wait_decoder, and an ok result becomes the empty string that the
    // success cases expect.
    const auto waited = wait_decoder(std::move(*decoder));
    return waited.ok() ? "" : waited.error().joined();
}

TEST_F(DecoderTest, ExitStatusAndStderrTail) {
    std::string last20;
    for (int i = 6; i <= 25; ++i) last20 += (i > 6 ? "\n" : "") + std::string("line ") + std::to_string(i);
    // Text on standard error does not fail an exit 0. CR LF endings come back as plain line
    // breaks, and a last line without a newline is kept. The line after "good" and all later lines
    // are dropped. A signal is given by number and name, and heavy standard output still leaves an
    // empty tail.
    const struct {
        const char* body;
        std::string error;
    } cases[] = {
        {"exit 0", ""},
        {"printf 'x' >&2; exit 0", ""},
        {"exit 1", "decoder exited with exit code: 1: "},
        {"for i in $(seq 1 25); do echo \"line $i\" >&2; done; exit 1", "decoder exited with exit code: 1: " + last20},
        {"printf 'first\\r\\nsecond\\r\\n' >&2; exit 1", "decoder exited with exit code: 1: first\nsecond"},
        {"printf 'one\\ntwo without end' >&2; exit 2", "decoder exited with exit code: 2: one\ntwo without end"},
        {"printf 'good\\n\\377bad\\nlater\\n' >&2; exit 1", "decoder exited with exit code: 1: good"},
        {"echo 'about to crash' >&2; kill -SEGV $$", "decoder exited with signal: 11 (SIGSEGV): about to crash"},
        {"head -c 300000 /dev/zero; exit 4", "decoder exited with exit code: 4: "},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.body), c.error) << c.body;
}

TEST_F(DecoderTest, LongLinesAreKeptWhole) {
    // 20000 characters on one line come back whole, so the tail is not cut at this length.
    const std::string long_line(20000, 'x');
    EXPECT_EQ(decode_error("head -c 20000 /dev/zero | tr '\\0' x >&2; echo >&2; exit 1"),
              "decoder exited with exit code: 1: " + long_line);
}

TEST_F(DecoderTest, CommandLine) {
    FakeTools tools;
    tools.ffmpeg(R"(printf '%s\n' "$@" > "$(dirname "$0")/args")");
    // A relative input gets "./" in front and an absolute one is passed unchanged. The space in
    // "rel dir" must stay inside one argument.
    for (const auto& [input, shown] : {std::pair{"rel dir/-x.wav", "./rel dir/-x.wav"}, std::pair{"/abs.wav", "/abs.wav"}}) {
        auto decoder = spawn_decoder(tools.folder() / "ffmpeg", input);
        ASSERT_TRUE(decoder.ok());
        ASSERT_TRUE(wait_decoder(std::move(*decoder)).ok());
        std::ifstream args(tools.folder() / "args");
        std::stringstream text;
        text << args.rdbuf();
        // The full list is quiet logging, no standard input, the input, the first audio stream,
        // one channel at 16000 Hz, and raw 32-bit little-endian floats on standard output.
        EXPECT_EQ(text.str(), "-v\nerror\n-nostdin\n-i\n" + std::string(shown) +
                                  "\n-map\n0:a:0\n-ac\n1\n-ar\n16000\n-f\nf32le\npipe:1\n");
    }
}

TEST_F(DecoderTest, MissingProgram) {
    const auto decoder = spawn_decoder("/nonexistent/ffmpeg", "/in.wav");
    ASSERT_FALSE(decoder.ok());
    EXPECT_EQ(decoder.error().joined(), "spawning ffmpeg decoder: No such file or directory (os error 2)");
}

TEST_F(DecoderTest, KillEndsARunningDecoderAndAnEndedOneAtOnce) {
    FakeTools tools;
    tools.ffmpeg("exec sleep 30");
    auto running = spawn_decoder(tools.folder() / "ffmpeg", "/in.wav");
    ASSERT_TRUE(running.ok());
    // kill_decoder returns only once the sleeping child is reaped, with no child process left
    // over.
    kill_decoder(*running);
    EXPECT_TRUE(running->process.reaped());
    EXPECT_THAT(test_support::child_processes(), ::testing::IsEmpty());

    tools.ffmpeg("exit 0");
    auto ended = spawn_decoder(tools.folder() / "ffmpeg", "/in.wav");
    ASSERT_TRUE(ended.ok());
    ASSERT_TRUE(ended->process.wait().ok());
    // This child was already waited on, so kill_decoder must cope with an ended process and leave
    // it reaped.
    kill_decoder(*ended);
    EXPECT_TRUE(ended->process.reaped());
}

TEST_F(DecoderTest, DroppingARunningDecoderReapsIt) {
    FakeTools tools;
    tools.ffmpeg("head -c 100 /dev/zero; exec sleep 30");
    auto decoder = spawn_decoder(tools.folder() / "ffmpeg", "/in.wav");
    ASSERT_TRUE(decoder.ok());
    char buffer[100];
    // Reading all 100 bytes ensures the script has reached its sleep before the decoder is
    // dropped.
    ASSERT_EQ(*platform::read_full(decoder->stdout_pipe.get(), buffer, sizeof buffer), 100u);
    // Leaving scope drops it: the sleeping child must be killed and reaped, never left a zombie.
}

TEST(StderrTail, KeepsTheLastTwentyLines) {
    StderrTail tail;
    EXPECT_EQ(joined_stderr(tail), "");
    tail.append("");
    tail.append("b");
    EXPECT_EQ(joined_stderr(tail), "\nb");
    for (int i = 0; i < 30; ++i) tail.append(std::to_string(i));
    EXPECT_EQ(joined_stderr(tail), "10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n21\n22\n23\n24\n25\n26\n27\n28\n29");
    EXPECT_FALSE(tail.wait_finished(std::chrono::milliseconds(0)));
    tail.finish();
    EXPECT_TRUE(tail.wait_finished(std::chrono::milliseconds(0)));
}


TEST_F(DecoderTest, AHungDecoderIsKilledWithWhatItStarted) {
    using namespace std::chrono_literals;
    const std::string start(testing::START_BACKGROUND);
    const struct {
        const char* name;
        std::string body;
        std::string error;
    } cases[] = {
        {"stops writing", "printf 'abcd'; " + start + "exec sleep 60", "ffmpeg decoder gave no output for 1.5 s"},
        {"ends, but what it started holds its output", start + "exit 0", "ffmpeg decoder gave no output for 1.5 s"},
        {"closes its output and runs on", "exec >/dev/null; " + start + "exec sleep 60",
         "ffmpeg decoder did not end within 1.5 s of closing its output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools tools;
        tools.ffmpeg(c.body);
        auto decoder = spawn_decoder(tools.folder() / "ffmpeg", "/in.wav", 1500ms);
        ASSERT_TRUE(decoder.ok()) << decoder.error().joined();
        char buffer[4096];
        std::string error;
        // A failed read reports the no-output limit, and a zero read leads to wait_decoder, which
        // reports the end-of-output limit. The third case closes its output at once, so it ends in
        // the wait.
        for (;;) {
            auto n = read_decoder_output(*decoder, buffer, sizeof buffer);
            if (!n) {
                error = n.error().joined();
                break;
            }
            if (*n == 0) {
                const auto waited = wait_decoder(std::move(*decoder));
                error = waited.ok() ? "" : waited.error().joined();
                break;
            }
        }
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(testing::started_process_ended(tools.folder()));
    }
}

TEST_F(DecoderTest, AnythingButARegularFileIsRefused) {
    FakeTools tools;
    tools.ffmpeg(R"(touch "$(dirname "$0")/ran")");
    const auto fifo = tools.folder() / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto decoder = spawn_decoder(tools.folder() / "ffmpeg", fifo);
    ASSERT_FALSE(decoder.ok());
    EXPECT_EQ(decoder.error().joined(), "not a regular file: " + fifo.string());
    // The missing "ran" file shows the refusal came before anything was spawned.
    EXPECT_FALSE(std::filesystem::exists(tools.folder() / "ran"));
}

}  // namespace
}  // namespace tesmar
