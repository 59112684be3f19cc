#pragma once
#include <QtGlobal>

namespace platform {

// The first TCP port from `first` on (at most `count` tried) that nothing
// on this machine listens on, or 0 when all are taken.
quint16 firstFreeTcpPort(quint16 first, int count);

// Moves the listening socket this process holds on every interface at
// `port` to the loopback address only, keeping its descriptor, so that
// whoever polls that descriptor goes on accepting (for servers inside
// libraries that offer no choice of address). False when there is no such
// socket or the move failed; the socket then accepts nothing more.
bool moveListenerToLoopback(quint16 port);

} // namespace platform
