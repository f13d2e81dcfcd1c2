// The failure hooks: the terminate handler (an uncaught exception on any thread) and the fatal
// signal handlers. Each writes the report, then hands the failure on to what was there before.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "crash_writer.hpp"
#include "telemetry/crash_hook.hpp"
#include "thread_state.hpp"

namespace telemetry {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::string_view kUnknownLocation = "unknown:0:0";
constexpr int kClaimAttempts = 300;  // times 10 ms: how long a failure waits for another one's report

struct sigaction g_previous_actions[NSIG];
std::atomic<std::terminate_handler> g_previous_terminate{nullptr};
// The thread writing a report, 0 when none. The buffers of the writer are shared, and a second
// failing thread must not end the process while the first one's report is half written.
std::atomic<pid_t> g_report_owner{0};

pid_t current_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

enum class Claim { Mine, Nested, Busy };

Claim claim_report() {
    const pid_t self = current_thread_id();
    for (int attempt = 0;; ++attempt) {
        pid_t owner = 0;
        if (g_report_owner.compare_exchange_strong(owner, self)) return Claim::Mine;
        if (owner == self) return Claim::Nested;  // terminate went on to abort, or the writer itself failed
        if (attempt == kClaimAttempts) return Claim::Busy;
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

std::string_view signal_name(int signal_number) {
    switch (signal_number) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

void on_fatal_signal(int signal_number, siginfo_t* info, void*) {
    const int saved_errno = errno;
    const bool sent = info == nullptr || info->si_code <= 0;  // by kill, raise or abort, not by a fault
    if (claim_report() == Claim::Mine && crash_report_wanted()) {
        char text[128];
        FixedBuffer message(text);
        message.append("fatal signal ");
        message.append(signal_name(signal_number));
        message.append(" (");
        message.append_decimal(static_cast<std::uintmax_t>(signal_number));
        message.append(")");
        if (!sent && signal_number != SIGABRT) {
            message.append(" at address 0x");
            message.append_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
        }
        write_crash_report(message.view(), kUnknownLocation);
    }
    // Hand on: with the previous action back in place a fault happens again on return, and a sent
    // signal is sent again, so the process ends exactly as it would have without us.
    ::sigaction(signal_number, &g_previous_actions[signal_number], nullptr);
    if (sent) ::syscall(SYS_tgkill, ::getpid(), current_thread_id(), signal_number);
    errno = saved_errno;
}

std::string current_exception_message() {
    const auto error = std::current_exception();
    if (!error) return "terminate called without an active exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        if (text != nullptr) return text;
    } catch (...) {
    }
    return "non-string panic payload";
}

[[noreturn]] void on_terminate() {
    if (claim_report() == Claim::Mine && crash_report_wanted()) {
        write_crash_report(current_exception_message(), kUnknownLocation);
    }
    if (const auto previous = g_previous_terminate.load()) previous();
    std::abort();
}

}  // namespace

void install_crash_hook() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::uncaught_exceptions() > 0) {
            throw std::logic_error("cannot modify the panic hook from a panicking thread");
        }
        prepare_crash_writer();
        ensure_alternate_signal_stack();
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (const int signal_number : kFatalSignals) {
            // The previous action is in place before ours can run.
            ::sigaction(signal_number, nullptr, &g_previous_actions[signal_number]);
            ::sigaction(signal_number, &action, nullptr);
        }
        g_previous_terminate.store(std::set_terminate(on_terminate));
    });
}

void report_thread_failure(std::string_view message, std::source_location where) {
    if (claim_report() != Claim::Mine) return;
    if (crash_report_wanted()) {
        const auto location = std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" +
                              std::to_string(where.column());
        write_crash_report(message, location);
    }
    g_report_owner.store(0);
}

}  // namespace telemetry
