// The download proper: each incomplete file of the pack through its ".part" file.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <numeric>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/os_error.hpp"
#include "desktop/download.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
#include "telemetry/http_client.hpp"

namespace desktop {
namespace {

namespace fs = std::filesystem;
using common::Error;
using common::Result;
using End = telemetry::HttpClient::GetOutcome::End;
using Head = telemetry::HttpClient::ResponseHead;

// Whether what stands at a part file's name is the download's own: a regular file with no other
// name. Anything else (a link, a named pipe, a device, a file also known elsewhere) is never
// written through.
bool own_part_file(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }

// Whether the download may write into the part file: one left by another user, or made
// read-only, is of no use to it.
bool writable(const fs::path& part) {
    return platform::UniqueFd(::open(part.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)).valid();
}

// The length a request may continue from, judged on the name itself, not on what a link names. A
// part file as long as the file or longer cannot be continued and goes, and so does one the
// download cannot write and anything at the name that is not a part file of ours (a folder stays,
// and fails when it is opened).
std::uint64_t resumable_length(const fs::path& part, std::uint64_t size) {
    struct stat info {};
    if (::lstat(part.c_str(), &info) != 0) return 0;
    const auto length = static_cast<std::uint64_t>(info.st_size);
    if (own_part_file(info) && length < size && writable(part)) return length;
    (void)::unlink(part.c_str());
    return 0;
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return platform::last_os_error();
        }
        if (count == 0) return Error("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

// Makes a rename inside the folder durable.
Result<void> sync_folder(const fs::path& dir) {
    const platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) return platform::last_os_error();
    return {};
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Where a partial answer that continues the part file ends (one past its last byte):
// "bytes {from}-{last}/{size}" (or "*" for the complete length) with `last` within the file. A
// range that ends early leaves a shorter part file, which the next attempt continues; any other
// range would put bytes at offsets nobody checked.
std::optional<std::uint64_t> continued_range_end(const std::optional<std::string>& content_range, std::uint64_t from,
                                                 std::uint64_t size) {
    constexpr std::string_view unit = "bytes ";
    if (!content_range || !content_range->starts_with(unit)) return std::nullopt;
    const std::string_view range = std::string_view(*content_range).substr(unit.size());
    const auto dash = range.find('-');
    const auto slash = range.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = decimal(range.substr(0, dash));
    const auto last = decimal(range.substr(dash + 1, slash - dash - 1));
    const auto complete = range.substr(slash + 1);
    if (first != from || !last || *last < from || *last >= size || (complete != "*" && decimal(complete) != size)) {
        return std::nullopt;
    }
    return *last + 1;
}

constexpr std::string_view kStartsOver = "the file starts over on retry";

// " — {next}", where `next` says what the next attempt does with the part file.
std::string then(std::string_view next) { return " \u2014 " + std::string(next); }

Error size_mismatch(const std::string& name, std::uint64_t got, std::uint64_t size, std::string_view next) {
    return Error(name + ": got " + std::to_string(got) + " bytes, expected " + std::to_string(size) + then(next));
}

std::uint64_t total_size(std::span<const ModelPackFile> files) {
    return std::accumulate(files.begin(), files.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const ModelPackFile& file) { return sum + file.size; });
}

// One file: the request, the part file, the body, the size check and the move into place.
class FileFetch {
public:
    FileFetch(const DownloadConfig& config, const fs::path& dir, const ModelPackFile& file, std::uint64_t before,
              std::uint64_t total, const std::atomic<bool>& cancel, const ProgressSink& progress)
        : file_(file),
          name_(file.name),
          url_(config.base_url + "/" + name_),
          dir_(dir),
          part_(dir / (name_ + ".part")),
          before_(before),
          cancel_(cancel),
          throttle_(config.now, [&progress, total](std::uint64_t received) { progress(received, total); }) {}

    Result<void> run(telemetry::HttpClient& client) {
        existing_ = resumable_length(part_, file_.size);
        std::vector<std::string> headers;
        if (existing_ > 0) headers.push_back("Range: bytes=" + std::to_string(existing_) + "-");
        const auto outcome = client.get(url_, headers,
                                        {
                                            .on_head = [this](const Head& head) { return on_head(head); },
                                            .on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); },
                                            .keep_going = [this] { return !cancelled(); },
                                        });
        auto fetched = finish(outcome, close_part());
        // Bytes whose place no answer vouched for are never continued.
        if (!fetched && unplaced_) drop_part();
        return fetched;
    }

private:
    Result<void> finish(const telemetry::HttpClient::GetOutcome& outcome, Result<void> synced) {
        switch (outcome.end) {
            case End::Stopped:
                return std::move(*failure_);
            case End::Failed:
                if (cancel_.load()) return Error("download cancelled");
                if (!outcome.status) return Error(outcome.error).context("downloading " + name_);
                return Error(outcome.error + (unplaced_ ? then(kStartsOver) : ""))
                    .context(name_ + " interrupted");
            case End::Complete:
                break;
        }
        if (written_ != file_.size) {
            return size_mismatch(name_, written_, file_.size, unplaced_ ? kStartsOver : "will resume on retry");
        }
        if (!synced) return synced;
        if (std::rename(part_.c_str(), (dir_ / name_).c_str()) != 0) return platform::last_os_error().context(name_);
        if (auto synced_folder = sync_folder(dir_); !synced_folder) {
            return std::move(synced_folder).error().context(dir_.string());
        }
        return {};
    }

    bool fail(Error error) {
        failure_ = std::move(error);
        return false;
    }

    bool cancelled() {
        if (!cancel_.load()) return false;
        failure_ = Error("download cancelled");
        return true;
    }

    bool on_head(const Head& head) {
        const long status = head.status;
        if (status >= 400 && status <= 599) {
            const auto text = "HTTP status " + std::to_string(status) + " " +
                              std::string(telemetry::reason_phrase(status)) + " for url (" + url_ + ")";
            return fail(Error(text).context("downloading " + name_));
        }
        // An answer whose bytes cannot be placed is not written, and what the part file has is not
        // trusted either, so the next attempt starts from the first byte.
        if (auto refused = refusal(head)) {
            drop_part();
            return fail(std::move(*refused).context("downloading " + name_));
        }
        // Only a partial answer continues the part file; any other answer is the whole file from
        // its first byte.
        const bool append = existing_ > 0 && status == 206;
        if (auto opened = open_part(append); !opened) return fail(std::move(opened).error());
        written_ = append ? existing_ : 0;
        // A whole answer without a length may be any bytes (a cache replaying the file's tail, say):
        // they are kept only once they make up the whole file.
        unplaced_ = status != 206 && !head.content_length;
        throttle_.restart();
        return true;
    }

    // Why the answer's bytes cannot be placed in the file, if so; else sets where they end. A
    // partial answer must continue the part file (continued_range_end) with a body as long as its
    // range; a whole answer that declares a length must declare the file's.
    std::optional<Error> refusal(const Head& head) {
        end_ = file_.size;
        const auto& length = head.content_length;
        if (head.status != 206) {
            if (!length || decimal(*length) == file_.size) return std::nullopt;
            return Error("the host declared " + *length + " bytes for the whole file of " +
                         std::to_string(file_.size) + then(kStartsOver));
        }
        const auto range_end = continued_range_end(head.content_range, existing_, file_.size);
        if (!range_end) return Error(misplaced_range_text(head.content_range));
        range_ = *head.content_range;
        if (length && decimal(*length) != *range_end - existing_) {
            return Error("the host declared " + *length + " bytes for the range \"" + range_ + "\"; " +
                         std::string(kStartsOver));
        }
        end_ = *range_end;
        return std::nullopt;
    }

    std::string misplaced_range_text(const std::optional<std::string>& content_range) const {
        const auto sent = content_range ? "the range \"" + *content_range + "\"" : "no range";
        return "the host sent " + sent + " instead of bytes " + std::to_string(existing_) + "-" +
               std::to_string(file_.size - 1) + "/" + std::to_string(file_.size) + "; " + std::string(kStartsOver);
    }

    // The part file goes, so the next attempt asks for the file from its first byte.
    void drop_part() const { (void)::unlink(part_.c_str()); }

    // A failure of the file system with the part file, which it names.
    Error in_part_file(Error error) const { return std::move(error).context(part_.filename().string()); }

    // Opens the part file without following a link or waiting for a named pipe's reader, and only
    // when it is a part file of ours; a fresh one is emptied only once that is known.
    Result<void> open_part(bool append) {
        const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | (append ? O_APPEND : O_CREAT);
        part_fd_ = platform::UniqueFd(::open(part_.c_str(), flags, 0644));
        if (!part_fd_.valid()) return in_part_file(platform::last_os_error());
        struct stat info {};
        if (::fstat(part_fd_.get(), &info) != 0) return in_part_file(platform::last_os_error());
        if (!own_part_file(info)) {
            part_fd_.reset();
            return Error(part_.filename().string() + " was replaced while it was opened").context("downloading " + name_);
        }
        if (!append && ::ftruncate(part_fd_.get(), 0) != 0) return in_part_file(platform::last_os_error());
        return {};
    }

    bool on_chunk(std::string_view chunk) {
        if (cancelled()) return false;
        // The answer holds exactly the bytes up to its end: the range's last byte, or the listed
        // size. A body that goes on is not what it said it was, and none of it is kept.
        if (chunk.size() > end_ - written_) {
            drop_part();
            return fail(overrun(written_ + chunk.size()));
        }
        if (auto written = write_all(part_fd_.get(), chunk); !written) return fail(in_part_file(std::move(written).error()));
        written_ += chunk.size();
        throttle_.after_chunk(before_ + written_);
        return true;
    }

    Error overrun(std::uint64_t got) const {
        if (end_ == file_.size) return size_mismatch(name_, got, file_.size, kStartsOver);
        return Error("the host sent more than the range \"" + range_ + "\"; " + std::string(kStartsOver))
            .context("downloading " + name_);
    }

    // Flushes what the part file holds to the disk before it is closed: a length that outlives a
    // power cut must never stand for bytes that did not.
    Result<void> close_part() {
        if (!part_fd_.valid()) return {};
        Result<void> synced;
        if (::fsync(part_fd_.get()) != 0) synced = in_part_file(platform::last_os_error());
        part_fd_.reset();
        return synced;
    }

    const ModelPackFile& file_;
    std::string name_;
    std::string url_;
    fs::path dir_;
    fs::path part_;
    std::uint64_t before_;
    const std::atomic<bool>& cancel_;
    ProgressThrottle throttle_;
    std::uint64_t existing_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t end_ = 0;  // one past the last byte the answer may hold
    std::string range_;      // the partial answer's Content-Range
    bool unplaced_ = false;  // the part file holds bytes of an answer that did not say where they go
    platform::UniqueFd part_fd_;
    std::optional<Error> failure_;
};

}  // namespace

std::optional<Result<HeldPackFolder>> hold_pack_folder(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return Error(common::os_error_text(error.value())).context(dir.string());
    auto lock = platform::ExclusiveLock::try_lock_folder(dir);
    if (!lock) return Result<HeldPackFolder>(std::move(lock).error());
    if (!*lock) return std::nullopt;
    return HeldPackFolder{dir, std::move(**lock)};
}

Result<void> download_pack(const DownloadConfig& config, const HeldPackFolder& folder, const std::atomic<bool>& cancel,
                           const ProgressSink& progress) {
    const fs::path& dir = folder.dir;
    const std::uint64_t total = total_size(config.files);
    std::uint64_t received = 0;
    for (const auto& file : config.files) {
        if (pack_file_complete(dir, file.name, file.size)) received += file.size;
    }
    auto client = telemetry::HttpClient::create({.timeout = {}, .stall_limit = config.stall_limit});
    if (!client) return Error("the HTTP client could not be created");
    for (const auto& file : config.files) {
        if (pack_file_complete(dir, file.name, file.size)) continue;
        FileFetch fetch(config, dir, file, received, total, cancel, progress);
        if (auto fetched = fetch.run(*client); !fetched) return fetched;
        received += file.size;
    }
    progress(total, total);
    return {};
}

}  // namespace desktop
