#pragma once
// A model host on 127.0.0.1 for the download tests. The byte at position i of a file depends on
// the file and on i, so a file stitched together at a wrong offset never equals the original. Each
// file may be served well or misbehave in one chosen way. An answer declares its length as a real
// host does, or is sent chunked or ended by closing the connection; the length is set by hand
// because the library under the server would otherwise cut a sized answer to the asked range by
// itself and hide the misbehaviour.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <span>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/eventually.hpp"
#include "test_support/loopback_server.hpp"

#include "desktop/models.hpp"

namespace desktop_test {

class FakeModelHost {
public:
    enum class Mode {
        HonourRange,  // 206 from the asked offset; 200 and the whole file without a range
        IgnoreRange,  // 200 and the whole file, whatever was asked
        NotFound,     // 404
        CutAfter,     // honours the range, sends `count` bytes, then drops the connection
        EndShort,     // honours the range, ends cleanly `count` bytes before the file's end
        SendTooMuch,  // honours the range, sends `count` bytes beyond the file's end
        Hold,         // honours the range, sends `count` bytes, then nothing until released
        // Honours the range, then goes on past the file's end until the client leaves; stops
        // after 64 MiB more all the same, so that a client that does not leave fills no disk.
        Endless,
        // Answers a range with 206 and a Content-Range that tells the truth about a lie:
        WrongOffset,          // as many bytes as were asked for, but from offset `count`
        WrongCompleteLength,  // the asked bytes, but a complete length `count` bytes too long
        NoContentRange,       // the asked bytes without saying which they are
        // Honours the range's start but sends only `count` bytes of it, and says so (a host may
        // answer a range in pieces).
        ShorterRange,
        // Answers 206 naming `count` bytes from the asked offset (0 when nothing was asked), sends
        // them, then runs on with other bytes (the file's own from its first) to the file's end.
        RunsPastRange,
        // Answers a range with 200, which says "the whole file", and the file's bytes from the
        // asked offset on, as a cache that replays a partial answer does.
        RestAsWhole,
    };
    // How the body's end is shown.
    enum class Framing {
        Length,   // a Content-Length
        Chunked,  // chunks, the last one empty
        Close,    // neither: the connection closes after the body
    };
    struct Rule {
        Mode mode = Mode::HonourRange;
        std::uint64_t count = 0;
        // Nothing for the mode's own: chunked where the body runs on or ends early without a
        // fault of the network (EndShort, SendTooMuch, Endless, RunsPastRange), else the length
        // the answer should have, whatever the body then does.
        std::optional<Framing> framing = {};
        // A Content-Length declared in place of the answer's own.
        std::optional<std::uint64_t> declared = {};
    };
    struct Request {
        std::string path;
        std::string range;  // the Range header, empty when there was none
    };

    explicit FakeModelHost(std::span<const desktop::ModelPackFile> files);
    ~FakeModelHost();
    FakeModelHost(const FakeModelHost&) = delete;
    FakeModelHost& operator=(const FakeModelHost&) = delete;

    // "http://127.0.0.1:PORT/models/tesmar", the base a file name is appended to after "/".
    std::string base_url() const;
    void set_rule(std::string_view name, Rule rule);
    std::vector<Request> requests() const;
    // Waits until a held answer has sent its bytes; false after `limit`.
    bool wait_until_held(std::chrono::milliseconds limit = test_support::kHangLimit) const;
    // Lets every held answer end (by dropping its connection).
    void release();

    // Bytes [from, to) of the named file.
    static std::string content(std::string_view name, std::uint64_t from, std::uint64_t to);

private:
    void serve(const httplib::Request& request, httplib::Response& response);
    bool hold() const;

    test_support::LoopbackServer http_;
    std::map<std::string, std::uint64_t, std::less<>> sizes_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Rule, std::less<>> rules_;
    std::vector<Request> requests_;
    bool held_ = false;
    bool released_ = false;
};

// Writes `size` bytes of the host's content for `name`, from offset 0, to `path`.
void write_content(const std::filesystem::path& path, std::string_view name, std::uint64_t size);
// A file of `size` bytes that takes no room on the disk.
void write_sparse(const std::filesystem::path& path, std::uint64_t size);
// Every file of the real pack but `missing`, complete and sparse, in `dir` (created).
void install_pack_except(const std::filesystem::path& dir, std::string_view missing);
// Whether the file holds exactly the host's `size` bytes for `name`; read piece by piece.
bool holds_content(const std::filesystem::path& path, std::string_view name, std::uint64_t size);
// Waits until the file holds exactly `size` bytes; false after 20 s.
bool wait_for_file_size(const std::filesystem::path& path, std::uint64_t size);

}  // namespace desktop_test
