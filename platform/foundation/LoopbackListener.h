#pragma once
#include <QList>
#include <QtGlobal>

namespace platform {

// The first TCP port from `first` on (at most `count` tried) that nothing
// on this machine listens on, or 0 when all are taken.
quint16 firstFreeTcpPort(quint16 first, int count);

// A socket listening on the loopback address at the first port from
// `first` on (at most `count` tried) that nothing on this machine listens
// on. The bind is the check: two processes asking at once never get the
// same port. Its descriptor, the port in *port; -1 when all are taken.
int listenOnLoopback(quint16 first, int count, quint16* port);

// The listening TCP sockets this process holds on every interface.
QList<int> listenersEverywhere();

// For a server inside a library that offers no choice of address, told to
// listen on any port: puts `listener` (listenOnLoopback) in the place of the
// socket this process listens on on every interface and that `before`
// (listenersEverywhere) did not list, keeping that socket's descriptor, so
// that whoever polls the descriptor goes on accepting, on the loopback port.
// False while there is no such socket; `listener` is then left as it is.
bool putListenerInPlace(int listener, const QList<int>& before);

} // namespace platform
