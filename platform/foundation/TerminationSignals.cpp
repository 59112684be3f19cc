/*
 * Turns termination signals into a normal quit through a pipe: the handler writes one byte, and a
 * notifier on the read end, in the application's event loop, drains the pipe and calls quit.
 */
#include "platform/foundation/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

int g_pipe[2] = {-1, -1};

// Signal context: only write the signal's number to the pipe.
void onSignal(int signo)
{
    const char byte = char(signo);
    // errno is saved and restored so the interrupted code sees its own value.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void quitOnTerminationSignals()
{
    // A second call, or a call before the application exists, does nothing.
    if (g_pipe[0] >= 0 || !QCoreApplication::instance())
        return;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char buf[16];
        // The non-blocking pipe is read until empty, so bytes from several signals lead to one
        // quit.
        while (read(g_pipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes calls the signal interrupts resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signo, &sa, nullptr);
}

} // namespace platform
