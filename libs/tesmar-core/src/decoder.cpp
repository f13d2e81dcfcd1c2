/*
 * Runs ffmpeg as a contained child that decodes the file's first audio stream to mono
 * little-endian float samples at SAMPLE_RATE on its stdout. A detached thread keeps the last
 * STDERR_TAIL_LINES lines of its stderr in a StderrTail. That tail is shared with DecoderChild, so
 * it outlives whichever side ends first. The caller reads the output with read_decoder_output
 * until a read returns 0, then calls wait_decoder. On cancellation, kill_decoder ends it early.
 * Every read and the final wait are bounded by the silence limit. Error messages take the stderr
 * text from settled_stderr, which gives the reader up to STDERR_SETTLE to finish.
 */
#include "tesmar/decoder.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/utf8.hpp"
#include "tesmar/constants.hpp"
#include "tesmar/facts.hpp"

namespace tesmar {
namespace {

using namespace std::chrono_literals;

// How long an error text waits for the reader to take in the last lines of an ended decoder.
constexpr auto STDERR_SETTLE = 500ms;
constexpr std::size_t READER_BUFFER_BYTES = 8192;

}  // namespace

void StderrTail::append(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    while (lines_.size() > STDERR_TAIL_LINES) lines_.pop_front();
}

void StderrTail::finish() {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
    }
    // The flag is set under the lock and waiters are woken after it is released.
    finished_changed_.notify_all();
}

bool StderrTail::wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate covers a finish that came before the wait and any spurious wakeup. The result
    // is false only when the limit passes unfinished.
    return finished_changed_.wait_for(lock, limit, [&] { return finished_; });
}

std::string StderrTail::joined() const {
    const std::lock_guard lock(mutex_);
    std::string text;
    // Lines are joined with "\n" and no trailing newline; an empty tail gives "".
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines_[i];
    }
    return text;
}

std::string joined_stderr(const StderrTail& tail) { return tail.joined(); }

// Owns the read end of the stderr pipe and reads until end of file or error. Every exit path
// reaches tail->finish(), so a waiter in wait_finished is released at once rather than after its
// full limit.
void collect_stderr_lines(platform::UniqueFd pipe, std::shared_ptr<StderrTail> tail) {
    // Takes one complete line; false when it is not UTF-8, which ends the collection.
    const auto take = [&](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!common::is_valid_utf8(line)) return false;
        tail->append(std::string(line));
        return true;
    };
    std::string pending;
    char buffer[READER_BUFFER_BYTES];
    for (;;) {
        const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        // An interrupted read is retried; any other error ends the collection like end of file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A last line without "\n" is taken whole.
            if (n == 0 && !pending.empty() && common::is_valid_utf8(pending)) tail->append(std::move(pending));
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        bool go_on = true;
        // Splits off each complete line. `start` ends just past the last newline taken, so
        // `pending` keeps only the unfinished line for the next read.
        for (std::size_t end; go_on && (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            go_on = take(std::string_view(pending).substr(start, end - start));
        // Invalid UTF-8 ends collection, and the tail keeps the lines taken before it.
        if (!go_on) break;
        pending.erase(0, start);
    }
    tail->finish();
}

common::Result<DecoderChild> spawn_decoder(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                           std::chrono::milliseconds silence_limit) {
    // Special files are refused here, before any process is started.
    if (auto checked = check_not_special_file(path); !checked) return std::move(checked).error();
    platform::SpawnOptions options;
    options.contained = true;
    auto child = platform::ChildProcess::spawn(
        ffmpeg,
        {"-v", "error", "-nostdin", "-i", tool_path_argument(path), "-map", "0:a:0", "-ac", "1", "-ar",
         std::to_string(SAMPLE_RATE), "-f", "f32le", "pipe:1"},
        options);
    // The spawn error gains context naming the ffmpeg decoder.
    if (!child) return std::move(child).error().context("spawning ffmpeg decoder");

    DecoderChild decoder{std::move(*child), {}, std::make_shared<StderrTail>(), silence_limit};
    decoder.stdout_pipe = decoder.process.take_stdout();
    // A larger pipe lets ffmpeg decode ahead while a window is being scored; a refusal costs nothing.
    ::fcntl(decoder.stdout_pipe.get(), F_SETPIPE_SZ, 1 << 20);
    try {
        // Detached: the thread holds its own shared_ptr to the tail, so the tail stays alive after
        // the DecoderChild is gone.
        std::thread(collect_stderr_lines, decoder.process.take_stderr(), decoder.tail).detach();
    } catch (const std::system_error&) {
        decoder.tail->finish();  // no reader: the analysis goes on without stderr lines
    }
    return decoder;
}

common::Result<std::size_t> read_decoder_output(DecoderChild& decoder, void* buffer, std::size_t size) {
    auto read = platform::read_full_within(decoder.stdout_pipe.get(), buffer, size, decoder.silence_limit);
    if (!read) return std::move(read).error();
    // A count is returned when data or end of output arrives; the empty case means the silence
    // limit passed without either.
    if (*read) return **read;
    kill_decoder(decoder);
    return common::Error("ffmpeg decoder gave no output for " + platform::duration_text(decoder.silence_limit));
}

void kill_decoder(DecoderChild& decoder) { decoder.process.kill(); }

// Takes the decoder by value, so it is consumed here. The child is polled every 5 ms for up to the
// silence limit before being treated as hung.
common::Result<void> wait_decoder(DecoderChild decoder) {
    // Its output has ended, so it should be exiting; one that goes on running is hung.
    const auto deadline = std::chrono::steady_clock::now() + decoder.silence_limit;
    auto ended = decoder.process.try_wait();
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        ended = decoder.process.try_wait();
    }
    if (!ended) {
        kill_decoder(decoder);
        return common::Error("ffmpeg decoder did not end within " + platform::duration_text(decoder.silence_limit) +
                             " of closing its output");
    }
    // Collects the exit status of the child already seen to end.
    auto status = decoder.process.wait();
    if (!status) return std::move(status).error();
    if (status->success()) return {};
    // A failing exit includes the settled stderr tail, for example "decoder exited with <status>:
    // <lines>".
    return common::Error("decoder exited with " + status->text() + ": " + settled_stderr(std::move(decoder)));
}

std::string settled_stderr(DecoderChild decoder) {
    // Waits at most STDERR_SETTLE (500 ms) for the reader thread. If it has not finished by then,
    // the text is whatever lines it has taken so far.
    decoder.stdout_pipe.reset();
    decoder.process.release();
    decoder.tail->wait_finished(STDERR_SETTLE);
    return joined_stderr(*decoder.tail);
}

}  // namespace tesmar
