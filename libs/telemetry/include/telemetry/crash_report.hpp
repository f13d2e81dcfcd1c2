#pragma once
// The crash hook and its report "crash-pending.json": one compact JSON object
// {"message","location","thread","backtrace"} with the user's home folder and user name taken out.
//
// On this platform a failure is an uncaught C++ exception on any thread (the terminate handler)
// or one of the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (handled on an alternate
// signal stack). The report is written by an async-signal-safe writer, created exclusively (never
// over an existing file or through a link, mode 0600), and then the failure is handed to the
// previous handler, so the process still ends as it would have.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace telemetry {

inline constexpr std::size_t MESSAGE_LIMIT = 2000;    // bytes of a report's message
inline constexpr std::size_t BACKTRACE_LIMIT = 8000;  // bytes of a report's backtrace

struct CrashReport {
    std::string message;
    std::string location;
    std::string thread;
    std::string backtrace;

    bool operator==(const CrashReport&) const = default;
};

// An object with the four members as strings (any order, other members skipped, none of the four
// twice) or an array of exactly four strings; anything else is nothing.
std::optional<CrashReport> parse_crash_report(std::string_view text);

// Replaces the home folder (USERPROFILE, HOME; longer than 3 bytes; also with "/" for "\") by "~",
// then the user name (USERNAME, USER; longer than 2 bytes) between two "\" or two "/" by "~".
std::string scrub_user_paths(std::string_view text);

// The longest head of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t limit);

// DATA_DIR: the folder of "crash-pending.json", set once per process (later calls change nothing).
void set_crash_data_dir(const std::filesystem::path& data_dir);

// Installs the terminate handler and the fatal signal handlers, once per process.
void install_crash_hook();

// A failure that ends only the calling thread's work (the process runs on): writes its report
// like the hook does, without handing it on.
void report_thread_failure(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace telemetry
