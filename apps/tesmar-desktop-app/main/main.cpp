// tesmar-desktop-app: the window with the page, on the back end. A second launch hands over to
// the running instance. At exit telemetry gets its flush, then the process ends without running
// static destructors under the job, download and telemetry threads that it abandons.
#include <unistd.h>

#include <cstdio>

#include "desktop/backend.hpp"
#include "platform/process_setup.hpp"
#include "program.hpp"

int main(int argc, char** argv) {
    platform::prepare_process();
    auto app = desktop::build_program(&desktop::invoke_handler);
    // The command line only travels to the running instance; the program reads no options.
    const int status = app.run(argc, argv, &desktop::on_run_event);
    std::fflush(nullptr);
    _exit(status);
}
