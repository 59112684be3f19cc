#include "ads/core/NSHTTPURLResponse+VODHeaderParser.h"

#include "platform/foundation/Clock.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

std::optional<QDateTime> vod_dateFromHTTPDateString(const QString& text)
{
    const QString t = text.simplified();
    if (t.isEmpty())
        return std::nullopt;
    const QLocale c = QLocale::c();
    const QString formats[] = {
        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"), // RFC 1123
        QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'"),  // RFC 850
        QStringLiteral("ddd MMM d HH:mm:ss yyyy"),          // asctime
    };
    for (const QString& f : formats) {
        QDateTime d = c.toDateTime(t, f);
        if (d.isValid()) {
            if (d.date().year() < 1970 && f.contains(QLatin1String("yy ")))
                d = d.addYears(100);
            d.setTimeSpec(Qt::UTC);
            return d;
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> vod_expirationDate(const platform::URLResponse& response)
{
    if (!response.isHTTP)
        return std::nullopt;
    const QDateTime now = platform::Clock::shared().now();
    const QString pragma = response.valueForHeader(QStringLiteral("Pragma")).trimmed();
    const QString cacheControl = response.valueForHeader(QStringLiteral("Cache-Control"));
    if (pragma.compare(QLatin1String("no-cache"), Qt::CaseInsensitive) == 0 ||
        cacheControl.contains(QLatin1String("no-store"), Qt::CaseInsensitive))
        return std::nullopt;

    const std::optional<QDateTime> date = vod_dateFromHTTPDateString(response.valueForHeader(QStringLiteral("Date")));
    static const QRegularExpression maxAge(QStringLiteral("max-age=([0-9]+)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = maxAge.match(cacheControl);
    if (m.hasMatch()) {
        bool ok = false;
        const qint64 seconds = m.captured(1).toLongLong(&ok);
        if (!ok || seconds < 1)
            return std::nullopt;
        return date.value_or(now).addSecs(seconds);
    }

    const std::optional<QDateTime> expires = vod_dateFromHTTPDateString(response.valueForHeader(QStringLiteral("Expires")));
    if (!expires)
        return std::nullopt;
    const qint64 lifetime = date.value_or(now).secsTo(*expires);
    if (lifetime <= 0)
        return std::nullopt;
    return now.addSecs(lifetime);
}
