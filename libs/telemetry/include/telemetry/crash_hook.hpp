#pragma once
// The crash hook, which leaves a crash report (telemetry/crash_report.hpp) when the program fails.
//
// On this platform a failure is an uncaught C++ exception on any thread (the terminate handler)
// or one of the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (handled on an alternate
// signal stack). The report is written by an async-signal-safe writer, created exclusively (never
// over an existing file or through a link, mode 0600), and then the failure is handed to the
// previous handler, so the process still ends as it would have.

#include <filesystem>
#include <source_location>
#include <string_view>

namespace telemetry {

// DATA_DIR: the folder of "crash-pending.json", set once per process (later calls change nothing).
void set_crash_data_dir(const std::filesystem::path& data_dir);

// Installs the terminate handler and the fatal signal handlers, once per process.
void install_crash_hook();

// A failure that ends only the calling thread's work (the process runs on): writes its report
// like the hook does, without handing it on.
void report_thread_failure(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace telemetry
