#pragma once

namespace platform {

// Makes SIGTERM, SIGINT and SIGHUP end the children this process has started (each with whatever
// it started in turn) before the process itself dies of the signal, so that none is left running
// on its own. For programs whose only answer to these signals is to end.
void end_children_on_termination();

}  // namespace platform
