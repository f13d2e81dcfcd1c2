#pragma once

namespace platform {

// Makes SIGTERM, SIGINT and SIGHUP end the children this process has started (each with whatever
// it started in turn) before the process itself dies of the signal, so that none is left running
// on its own. For programs whose only answer to these signals is to end.
void end_children_on_termination();

// Ends the contained children this process has started and not yet reaped, each with whatever it
// started, and reaps them: for a program that is about to end without waiting for the threads
// that own them, so that no tool is left to run on, or to wait as a zombie for a new parent.
void end_children_now();

}  // namespace platform
