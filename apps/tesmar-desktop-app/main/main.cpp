// tesmar-desktop-app: the window with the page, on the back end. A second launch hands over to
// the running instance, or, without a session bus to reach it by, says that it runs and ends. At
// exit telemetry gets its flush, then the process ends without running static destructors under
// the job, download and telemetry threads that it abandons.
#include <unistd.h>

#include <cstdio>

#include "desktop/backend.hpp"
#include "platform/end_children.hpp"
#include "platform/process_setup.hpp"
#include "program.hpp"
#include "telemetry/http_client.hpp"

int main(int argc, char** argv) {
    platform::prepare_process();
    // libcurl's global set-up is not thread-safe: done here, before the shell, the job thread,
    // telemetry or a download can start a thread.
    telemetry::init_http_once();
    // Ended by a signal, the program takes an ffprobe or ffmpeg at work with it.
    platform::end_children_on_termination();
    auto app = desktop::build_program(&desktop::invoke_handler);
    // The command line only travels to the running instance; the program reads no options.
    const int status = app.run(argc, argv, &desktop::on_run_event);
    // A tool still at work for the abandoned job thread ends with the program.
    platform::end_children_now();
    std::fflush(nullptr);
    _exit(status);
}
