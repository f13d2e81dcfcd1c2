/*
 * Runs a context-building function on a new thread with an 8 MiB stack and waits for it to finish.
 * Job carries the function in and the result or the exception text out; pthread_join orders those
 * writes before the caller reads them. Any failure to start, to join, or to build prints one line
 * to stderr and exits with code 101.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "platform/os_error.hpp"
#include "shell/context.hpp"

namespace shell {
namespace {

constexpr std::size_t kStackSize = 8 * 1024 * 1024;

// Lives on the caller's stack; the thread uses it only before pthread_join returns.
struct Job {
    const std::function<ApplicationContext()>* body;
    std::optional<ApplicationContext> result;
    std::string failure;
};

// Every exception is caught here, because one escaping the thread's start function would terminate
// the process without the failure text.
void* run(void* arg) {
    auto* job = static_cast<Job*>(arg);
    pthread_setname_np(pthread_self(), "gen-context");
    try {
        job->result.emplace((*job->body)());
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

[[noreturn]] void fail(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(101);
}

}  // namespace

ApplicationContext build_on_context_thread(const std::function<ApplicationContext()>& body) {
    Job job{&body, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Reserved address space; pages are committed only when touched.
    pthread_attr_setstacksize(&attr, kStackSize);
    pthread_t thread;
    const int started = pthread_create(&thread, &attr, &run, &job);
    pthread_attr_destroy(&attr);
    if (started != 0) fail("unable to create thread with 8MiB stack: " + platform::os_error_text(started));
    if (const int joined = pthread_join(thread, nullptr); joined != 0) fail(platform::os_error_text(joined));
    // result is empty only when the function threw, and failure then holds its message.
    if (!job.result) fail("the generated context panicked during creation: " + job.failure);
    return std::move(*job.result);
}

}  // namespace shell
