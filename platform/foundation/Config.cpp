/*
 * Looks up settings by name in layers: runtime overrides, set directly or from "name=value" text,
 * come first, then an ALARMCLOCK_ environment variable, then defaults the app registers, then the
 * caller's fallback. One mutex guards both tables; the environment is read outside it.
 */
#include "platform/foundation/Config.h"

#include <QHash>
#include <QMutex>

namespace platform {
namespace {
QMutex g_mutex;
QHash<QString, QString>& overrides()
{
    static QHash<QString, QString> h;
    return h;
}
QHash<QString, QString>& appDefaults()
{
    static QHash<QString, QString> h;
    return h;
}
} // namespace

QString Config::environmentName(const QString& name)
{
    // For example, "log-level" becomes "ALARMCLOCK_LOG_LEVEL".
    QString n = name.toUpper();
    for (QChar& c : n)
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    return QStringLiteral("ALARMCLOCK_") + n;
}

QString Config::value(const QString& name, const QString& defaultValue)
{
    {
        QMutexLocker l(&g_mutex);
        auto it = overrides().constFind(name);
        if (it != overrides().constEnd())
            return *it;
    }
    // The lock is released before this read; an empty variable counts as unset and falls through
    // to the defaults.
    const QByteArray env = qgetenv(environmentName(name).toUtf8().constData());
    if (!env.isEmpty())
        return QString::fromUtf8(env);
    QMutexLocker l(&g_mutex);
    return appDefaults().value(name, defaultValue);
}

void Config::setDefault(const QString& name, const QString& v)
{
    QMutexLocker l(&g_mutex);
    appDefaults().insert(name, v);
}

void Config::setOverride(const QString& name, const QString& v)
{
    QMutexLocker l(&g_mutex);
    overrides().insert(name, v);
}

void Config::clearOverrides()
{
    QMutexLocker l(&g_mutex);
    overrides().clear();
}

bool Config::parseAssignment(const QString& assignment)
{
    const int eq = assignment.indexOf(QLatin1Char('='));
    // Rejects text with no '=' and text with an empty name. Only the name is trimmed: "a = b=c"
    // sets "a" to " b=c".
    if (eq <= 0)
        return false;
    setOverride(assignment.left(eq).trimmed(), assignment.mid(eq + 1));
    return true;
}

} // namespace platform
