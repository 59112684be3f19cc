/*
 * Prepares, once per process, an offscreen Qt core application whose XDG directories all lie
 * inside a temporary directory, and runs queued main-thread events on demand.
 */
#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace fuzzsupport {

void initialise(int* argc, char*** argv)
{
    // The static pointer serves as the once-guard; the directory and the application object are
    // never deleted.
    static QTemporaryDir* home = nullptr;
    if (home)
        return;
    home = new QTemporaryDir;
    const QByteArray base = home->path().toUtf8();
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, base + "/" + var);
    qputenv("XDG_RUNTIME_DIR", base + "/runtime");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QCoreApplication(*argc, *argv);
    QCoreApplication::setOrganizationName(QStringLiteral("alarmclock-fuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock-fuzz"));
}

void drainEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

} // namespace fuzzsupport
