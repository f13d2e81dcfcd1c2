/*
 * Ignores SIGPIPE and sets one environment variable to 1 for the whole process.
 */
#include "platform/process_setup.hpp"

#include <csignal>
#include <cstdlib>

namespace platform {

void prepare_process() {
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
}

}  // namespace platform
