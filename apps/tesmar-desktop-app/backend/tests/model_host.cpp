/*
 * Serves generated model files over a loopback HTTP server at `/models/tesmar/<name>`, where each
 * byte depends only on the file name and its offset, so the file helpers here can write and check
 * the same bytes the host sends. A per-name `Rule` set with `set_rule` bends the reply: 404, wrong
 * or missing `Content-Range`, bodies that are cut, too long, endless or parked. `requests()`
 * returns every request with its `Range` header. `Hold` replies wait in `hold()` until
 * `release()`, which the destructor calls before stopping the server so no handler stays blocked.
 */
#include "model_host.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

namespace desktop_test {
namespace {

// Largest slice the body provider writes per call.
constexpr std::size_t PIECE = 16 * 1024;
// Extra bytes an `Endless` reply adds past the file's end.
constexpr std::uint64_t ENDLESS = 64 * 1024 * 1024;

// "bytes=N-" gives N; any other form is no range this host understands.
std::optional<std::uint64_t> range_start(const std::string& header) {
    constexpr std::string_view prefix = "bytes=";
    // A closed range such as "bytes=10-20" fails here. "bytes=100-" passes: `first` points at '1'
    // and `last` at the final '-'.
    if (!header.starts_with(prefix) || !header.ends_with('-')) return std::nullopt;
    std::uint64_t start = 0;
    const char* first = header.data() + prefix.size();
    const char* last = header.data() + header.size() - 1;
    const auto [end, error] = std::from_chars(first, last, start);
    // `error` covers empty digits ("bytes=-") and overflow; `end != last` rejects trailing junk
    // such as "bytes=1x-".
    if (error != std::errc() || end != last) return std::nullopt;
    return start;
}

}  // namespace

std::string FakeModelHost::content(std::string_view name, std::uint64_t from, std::uint64_t to) {
    // Folds each name byte into the seed by xor then multiply. Only `seed % 251` matters below, so
    // different names get the cycle at different phases.
    std::uint64_t seed = 1469598103934665603ULL;
    for (const char c : name) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    std::string bytes;
    // Needs `to >= from`; otherwise `to - from` wraps.
    bytes.reserve(to - from);
    // A period of 251 bytes: no offset a test uses is a multiple of it.
    for (std::uint64_t i = from; i < to; ++i) bytes.push_back(static_cast<char>((i + seed) % 251));
    return bytes;
}

// Builds the whole file in memory before writing it.
void write_content(const std::filesystem::path& path, std::string_view name, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto bytes = FakeModelHost::content(name, 0, size);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool holds_content(const std::filesystem::path& path, std::string_view name, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::uint64_t at = 0; at < size; at += piece.size()) {
        // The last slice shrinks to what is left. A 2.5 MiB size reads 1, 1 and then 0.5 MiB.
        piece.resize(std::min<std::uint64_t>(piece.size(), size - at));
        if (!in.read(piece.data(), static_cast<std::streamsize>(piece.size())) ||
            piece != FakeModelHost::content(name, at, at + piece.size())) {
            return false;
        }
    }
    // A file longer than `size` fails the check.
    return in.peek() == std::ifstream::traits_type::eof();
}

void write_sparse(const std::filesystem::path& path, std::uint64_t size) {
    // The bytes added by the resize read as zero, not as generated content.
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, size);
}

void install_pack_except(const std::filesystem::path& dir, std::string_view missing) {
    std::filesystem::create_directories(dir);
    for (const auto& file : desktop::MODEL_PACK) {
        // Every pack file except `missing` is created at its listed size.
        if (file.name != missing) write_sparse(dir / file.name, file.size);
    }
}

bool wait_for_file_size(const std::filesystem::path& path, std::uint64_t size) {
    return test_support::eventually([&] {
        std::error_code error;
        // `error` must be checked because `file_size` on a missing file gives a sentinel value
        // rather than throwing here.
        return std::filesystem::file_size(path, error) == size && !error;
    });
}

// `sizes_` is fixed here and later read in `serve` without the lock. Names not in `files` get 404.
FakeModelHost::FakeModelHost(std::span<const desktop::ModelPackFile> files) {
    for (const auto& file : files) sizes_.emplace(std::string(file.name), file.size);
    http_.routes().Get("/models/tesmar/(.+)", [this](const httplib::Request& request, httplib::Response& response) {
        serve(request, response);
    });
    http_.start();
}

FakeModelHost::~FakeModelHost() {
    // This must come before `stop`, or a handler parked in `hold()` would keep `stop` waiting.
    release();
    http_.stop();
}

std::string FakeModelHost::base_url() const { return http_.base() + "/models/tesmar"; }

void FakeModelHost::set_rule(std::string_view name, Rule rule) {
    std::lock_guard lock(mutex_);
    rules_.insert_or_assign(std::string(name), rule);
}

std::vector<FakeModelHost::Request> FakeModelHost::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeModelHost::wait_until_held(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // False if no `Hold` reply reached its cut within `limit`.
    return changed_.wait_for(lock, limit, [&] { return held_; });
}

void FakeModelHost::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

bool FakeModelHost::hold() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
    // Returning false makes the provider abort the connection once released.
    return false;
}

void FakeModelHost::serve(const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1];
    const std::string range = request.get_header_value("Range");
    Rule rule;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.path, range});
        if (const auto found = rules_.find(name); found != rules_.end()) rule = found->second;
    }
    const auto size = sizes_.find(name);
    if (size == sizes_.end() || rule.mode == Mode::NotFound) {
        response.status = 404;
        return;
    }
    std::uint64_t start = 0;
    std::uint64_t end = size->second;  // one past the last byte sent before the rule's ending
    response.status = 200;
    const auto asked = range_start(range);
    // Starts at the asked offset but still answers 200 with no `Content-Range`.
    if (rule.mode == Mode::RestAsWhole) start = asked.value_or(0);
    const bool whole = rule.mode == Mode::IgnoreRange || rule.mode == Mode::RestAsWhole;
    // `RunsPastRange` answers 206 even when no Range was sent.
    if ((asked && !whole) || rule.mode == Mode::RunsPastRange) {
        if (asked.value_or(0) >= size->second) {
            response.status = 416;
            return;
        }
        start = asked.value_or(0);
        std::uint64_t complete = size->second;
        if (rule.mode == Mode::WrongOffset) {
            // Size 1000, asked 400, count 100: sends bytes 100..699, labelled "bytes
            // 100-699/1000".
            start = rule.count;
            end = rule.count + (size->second - *asked);
        }
        if (rule.mode == Mode::WrongCompleteLength) complete += rule.count;
        if (rule.mode == Mode::ShorterRange) end = std::min(end, start + rule.count);
        // The header claims the range ends after `count` bytes, while the body goes on to `end`.
        const std::uint64_t named_end = rule.mode == Mode::RunsPastRange ? start + rule.count : end;
        response.status = 206;
        if (rule.mode != Mode::NoContentRange) {
            response.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(named_end - 1) +
                                                     "/" + std::to_string(complete));
        }
    }
    // Taken before the ending rules below, so the declared length reflects the honest reply.
    const std::uint64_t due = end - start;  // what the answer should hold
    if (rule.mode == Mode::CutAfter || rule.mode == Mode::Hold) end = std::min(end, start + rule.count);
    // Drops `count` bytes from the end, never going below `start`.
    if (rule.mode == Mode::EndShort) end -= std::min(end - start, rule.count);
    if (rule.mode == Mode::SendTooMuch) end += rule.count;
    if (rule.mode == Mode::Endless) end += ENDLESS;
    const bool runs_on = rule.mode == Mode::EndShort || rule.mode == Mode::SendTooMuch || rule.mode == Mode::Endless ||
                         rule.mode == Mode::RunsPastRange;
    // Bodies that do not match `due` default to chunked, unless the rule declares a length to
    // mislabel them with.
    const Framing framing = rule.framing.value_or(runs_on && !rule.declared ? Framing::Chunked : Framing::Length);
    if (framing == Framing::Length) response.set_header("Content-Length", std::to_string(rule.declared.value_or(due)));
    httplib::ContentProviderWithoutLength provider =
        [this, name, start, end, rule, framing](std::size_t offset, httplib::DataSink& sink) {
            const std::uint64_t from = start + offset;
            if (from < end) {
                std::uint64_t source = from;
                std::uint64_t length = std::min<std::uint64_t>(end - from, PIECE);
                // `RunsPastRange` sends `count` bytes from `start`, then restarts from file offset
                // 0. With size 1000, asked 0 and count 100, it sends bytes 0..99, then 0..899.
                if (rule.mode == Mode::RunsPastRange && offset < rule.count) length = std::min(length, rule.count - offset);
                if (rule.mode == Mode::RunsPastRange && offset >= rule.count) source = offset - rule.count;
                const auto piece = content(name, source, source + length);
                return sink.write(piece.data(), piece.size());
            }
            // Dropping the connection ends a body without a length at once; the server would
            // otherwise close it only once it has idled out.
            if (rule.mode == Mode::CutAfter || framing == Framing::Close) return false;
            if (rule.mode == Mode::Hold) {
                {
                    std::lock_guard lock(mutex_);
                    held_ = true;
                }
                changed_.notify_all();
                return hold();
            }
            // Ends a chunked or length-framed body cleanly.
            sink.done();
            return true;
        };
    if (framing == Framing::Chunked) {
        response.set_chunked_content_provider("application/octet-stream", std::move(provider));
    } else {
        // With `Length` framing the `Content-Length` header set above governs. With `Close`
        // framing the body ends only when the provider returns false.
        response.set_content_provider("application/octet-stream", std::move(provider));
    }
}

}  // namespace desktop_test
