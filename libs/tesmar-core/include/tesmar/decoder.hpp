#pragma once
// The ffmpeg decoder child: 16 kHz mono float samples on its standard output, the last lines of its
// standard error kept by a background reader.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "tesmar/engine.hpp"

namespace tesmar {

inline constexpr std::size_t STDERR_TAIL_LINES = 20;

// The last STDERR_TAIL_LINES lines of the decoder's standard error, shared with the reader thread.
class StderrTail {
public:
    void append(std::string line);
    // Marks that the reader has stopped (end of stream, read error or a line that is not UTF-8).
    void finish();
    // Waits at most `limit` for the reader to stop; true when it has.
    bool wait_finished(std::chrono::milliseconds limit);
    std::string joined() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable finished_changed_;
    std::deque<std::string> lines_;
    bool finished_ = false;
};

// Body of the reader thread: appends each line ("\n" or "\r\n" removed) until the end of the
// stream, a read error or a line that is not valid UTF-8.
void collect_stderr_lines(platform::UniqueFd pipe, std::shared_ptr<StderrTail> tail);
std::string joined_stderr(const StderrTail& tail);

struct DecoderChild {
    // Dropping a DecoderChild closes its pipes and reaps the process (killing it if it does not
    // end), so no zombie is ever left. The process is contained: what it starts ends with it.
    platform::ChildProcess process;
    platform::UniqueFd stdout_pipe;
    std::shared_ptr<StderrTail> tail;
    std::chrono::milliseconds silence_limit;
};

// Starts `ffmpeg -v error -nostdin -i <path> -map 0:a:0 -ac 1 -ar 16000 -f f32le pipe:1`. A
// decoder that writes nothing for `silence_limit` counts as hung.
common::Result<DecoderChild> spawn_decoder(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                           std::chrono::milliseconds silence_limit = ToolLimits{}.decoder_silence);
// Fills `buffer` from the decoder's standard output until it is full or the stream ends (see
// platform::read_full). A hung decoder is killed with what it started, and the read fails with
// "ffmpeg decoder gave no output for {}".
common::Result<std::size_t> read_decoder_output(DecoderChild& decoder, void* buffer, std::size_t size);
// Terminates the decoder (unless it has already been reaped) and waits for it. Never fails.
void kill_decoder(DecoderChild& decoder);
// Waits for the decoder; fails with "decoder exited with {status}: {stderr tail}" unless it exited 0,
// or with "ffmpeg decoder did not end within {}" (after killing it) once its output has ended but
// it goes on running for the silence limit.
common::Result<void> wait_decoder(DecoderChild decoder);
// Ends the decoder (closes its pipe, reaps it, killing it if it does not end by itself), then gives
// its stderr tail once the reader has taken in the last lines (waiting half a second at most).
std::string settled_stderr(DecoderChild decoder);

}  // namespace tesmar
