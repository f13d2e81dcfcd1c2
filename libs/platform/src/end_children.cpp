#include "platform/end_children.hpp"

#include <csignal>
#include <initializer_list>

#include "live_children.hpp"

namespace platform {
namespace {

void end_with_children(int number) {
    live_children::kill_all();
    // Die of the same signal, so that the parent sees how this process ended.
    ::signal(number, SIG_DFL);
    ::raise(number);
}

}  // namespace

void end_children_now() { live_children::end_and_reap_all(); }

void end_children_on_termination() {
    struct sigaction action {};
    action.sa_handler = end_with_children;
    ::sigemptyset(&action.sa_mask);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&action.sa_mask, number);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

}  // namespace platform
