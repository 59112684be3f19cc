#pragma once

namespace platform {

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closing terminal) end the
// application's event loop as a normal quit does, so that it terminates in
// order: its life cycle runs, its data are saved. Call once the
// QCoreApplication exists.
void quitOnTerminationSignals();

} // namespace platform
