#include "crash_writer.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/utf8.hpp"
#include "file_io.hpp"
#include "json_text.hpp"
#include "scrub.hpp"
#include "telemetry/crash_hook.hpp"
#include "telemetry/crash_report.hpp"
#include "telemetry/opt_out.hpp"
#include "thread_state.hpp"

namespace telemetry {
namespace {

constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kLocationCapacity = 4096;
constexpr std::size_t kThreadNameCapacity = 64;
constexpr int kMaxFrames = 64;

// DATA_DIR: set once, before the hook is installed; plain arrays, so that a failure during the
// program's exit still finds them intact.
char g_folder[kPathCapacity];
char g_report_path[kPathCapacity + 32];
std::atomic<bool> g_data_dir_set{false};

// Working memory of the one report being written.
char g_message[64 * 1024];
char g_backtrace[64 * 1024];
char g_folders[kPathCapacity];
char g_partial_path[kPathCapacity + 64];
// Every byte of the four texts may grow to a six-byte escape.
char g_json[6 * (MESSAGE_LIMIT + BACKTRACE_LIMIT + kLocationCapacity + kThreadNameCapacity) + 256];

void render_backtrace(FixedBuffer& out) {
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        out.append_decimal(static_cast<std::uintmax_t>(i));
        out.append(": 0x");
        out.append_hex(address);
        Dl_info info{};
        if (::dladdr(frames[i], &info) != 0) {
            if (info.dli_sname != nullptr) {
                out.append(" ");
                out.append(info.dli_sname);
                out.append("+0x");
                out.append_hex(address - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
            }
            if (info.dli_fname != nullptr) {
                // The offset in the module is what a symbolizer needs for a position-independent one.
                out.append(" in ");
                out.append(info.dli_fname);
                out.append("+0x");
                out.append_hex(address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
            }
        }
        out.append("\n");
    }
}

std::string_view thread_name() {
    const char* name = current_thread_name();
    if (*name != '\0') return name;
    return ::syscall(SYS_gettid) == ::getpid() ? "main" : "unnamed";
}

// The data folder with its missing parents; errors are left to the file's creation.
void make_folders() {
    const auto length = std::strlen(g_folder);
    if (length == 0) return;
    std::memcpy(g_folders, g_folder, length + 1);
    for (std::size_t i = 1; i < length; ++i) {
        if (g_folders[i] != '/') continue;
        g_folders[i] = '\0';
        ::mkdir(g_folders, 0777);
        g_folders[i] = '/';
    }
    ::mkdir(g_folders, 0777);
}

// "crash-pending.json.<pid>.partial" beside the report: a name of this process's own.
const char* partial_report_path() {
    FixedBuffer path(g_partial_path);
    path.append(g_report_path);
    path.append(".");
    path.append_decimal(static_cast<std::uintmax_t>(::getpid()));
    path.append(".partial");
    path.append({"", 1});
    return path.overflowed() ? nullptr : g_partial_path;
}

// The report appears whole or not at all: the worker of the same process may be reading the data
// folder right now, and it deletes a report it cannot read. It is written under a name of its own
// and then moved into place, never over a report that is already waiting.
void publish_report(std::string_view text) {
    const char* partial = partial_report_path();
    if (partial == nullptr) return;
    const int fd = ::open(partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = write_all(fd, text);
    ::close(fd);
    if (written && ::renameat2(AT_FDCWD, partial, AT_FDCWD, g_report_path, RENAME_NOREPLACE) != 0 &&
        errno == EINVAL) {
        // A filesystem without that flag still refuses an existing name to a hard link.
        ::link(partial, g_report_path);
    }
    ::unlink(partial);  // gone already once renamed
}

std::string_view scrub_and_cut(FixedBuffer& text, std::size_t limit) {
    text.edit_in_place(scrub_user_paths_in_place);
    return common::cut_at_char_boundary(text.view(), limit);
}

}  // namespace

void FixedBuffer::append(std::string_view text) {
    const auto room = capacity_ - size_;
    if (text.size() > room) {
        overflowed_ = true;
        text = text.substr(0, room);
    }
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
}

void FixedBuffer::append_decimal(std::uintmax_t value) {
    char digits[24];
    std::size_t n = sizeof digits;
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    append({digits + n, sizeof digits - n});
}

void FixedBuffer::append_hex(std::uintmax_t value) {
    char digits[24];
    std::size_t n = sizeof digits;
    do {
        digits[--n] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    append({digits + n, sizeof digits - n});
}

void set_crash_data_dir(const std::filesystem::path& data_dir) {
    static std::once_flag once;
    std::call_once(once, [&] {
        const auto& folder = data_dir.native();
        const std::string report = data_dir / "crash-pending.json";
        // A folder too long for the hook's buffers leaves the cell unset: no report, as before start-up.
        if (report.size() >= sizeof g_report_path) return;
        std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
        std::memcpy(g_report_path, report.c_str(), report.size() + 1);
        g_data_dir_set.store(true, std::memory_order_release);
    });
}

void prepare_crash_writer() {
    void* frame;
    ::backtrace(&frame, 1);
}

bool crash_report_wanted() {
    if (!ANALYTICS_ENABLED.load(std::memory_order_relaxed)) return false;
    if (!g_data_dir_set.load(std::memory_order_acquire)) return false;
    struct stat info {};
    return ::lstat(g_report_path, &info) != 0;
}

void write_crash_report(std::string_view message, std::string_view location) {
    if (!crash_report_wanted()) return;
    FixedBuffer message_text(g_message);
    message_text.append(message);
    FixedBuffer trace_text(g_backtrace);
    render_backtrace(trace_text);

    FixedBuffer json(g_json);
    json.append("{");
    json_text::append_key(json, "message", true);
    json_text::append_string(json, scrub_and_cut(message_text, MESSAGE_LIMIT));
    json_text::append_key(json, "location");
    json_text::append_string(json, common::cut_at_char_boundary(location, kLocationCapacity));
    json_text::append_key(json, "thread");
    json_text::append_string(json, thread_name());
    json_text::append_key(json, "backtrace");
    json_text::append_string(json, scrub_and_cut(trace_text, BACKTRACE_LIMIT));
    json.append("}");
    if (json.overflowed()) return;

    make_folders();
    publish_report(json.view());
}

}  // namespace telemetry
