#include "Duzezu.h"

#include "platform/Clock.h"
#include "platform/Log.h"

#include <QMutex>

#include <exception>

namespace {

QMutex g_startLock;  // held only for the test-and-set of the start flag
QMutex g_stateLock;
bool g_startSessionCalled = false;
QString g_apiKey;
Duzezu::Location g_location;
int g_logLevel = 1;

void log(int minLevel, const QString& message)
{
    const unsigned level = static_cast<unsigned>(Duzezu::logLevel());
    if (level != 0 && level >= static_cast<unsigned>(minLevel))
        platform::consoleLog(message);
}

// Analytics must never break the host: whatever the work throws is logged
// and swallowed.
template <class F>
void trapped(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        log(2, QStringLiteral("Duzezu: exception caught: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        log(2, QStringLiteral("Duzezu: exception caught"));
    }
}

} // namespace

void Duzezu::setLogLevel(int level)
{
    QMutexLocker l(&g_stateLock);
    g_logLevel = level;
}

int Duzezu::logLevel()
{
    QMutexLocker l(&g_stateLock);
    return g_logLevel;
}

void Duzezu::startSession(const QString& apiKey)
{
    {
        QMutexLocker l(&g_startLock);
        if (g_startSessionCalled) {
            log(1, QStringLiteral("Duzezu: startSession has been called already. It should only be called once. Returning."));
            return;
        }
        log(2, QStringLiteral("Duzezu: startSession called for the first time"));
        g_startSessionCalled = true;
    }
    log(1, QStringLiteral("Duzezu: Starting session on Agent Version [%1] ").arg(QStringLiteral("Duzezu_iOS_118_4.2.3")));
    trapped([&] {
        QString key = apiKey;
        key.remove(QLatin1Char(' '));
        QMutexLocker l(&g_stateLock);
        g_apiKey = key;
    });
}

void Duzezu::setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy)
{
    if (!sendUsageInfo()) {
        log(2, QStringLiteral("Duzezu: setLatitude:longitude:horizontalAccuracy:verticalAccuracy disabled."));
        return;
    }
    trapped([&] {
        QMutexLocker l(&g_stateLock);
        g_location = {latitude, longitude, 0.0, horizontalAccuracy, verticalAccuracy,
                      platform::Clock::shared().now().toMSecsSinceEpoch(), true};
    });
}

QString Duzezu::apiKey()
{
    QMutexLocker l(&g_stateLock);
    return g_apiKey;
}

bool Duzezu::startSessionCalled()
{
    QMutexLocker l(&g_startLock);
    return g_startSessionCalled;
}

Duzezu::Location Duzezu::currentLocation()
{
    QMutexLocker l(&g_stateLock);
    return g_location;
}

void Duzezu::resetForTesting()
{
    QMutexLocker a(&g_startLock);
    QMutexLocker b(&g_stateLock);
    g_startSessionCalled = false;
    g_apiKey.clear();
    g_location = {};
    g_logLevel = 1;
}
