/*
 * Parses the three HTTP date forms into UTC and turns a response's caching headers into an expiry
 * time. vod_dateFromHTTPDateString tries each Form's pattern in turn, checks the names with
 * isWeekday and month, widens two-digit years with fullYear and reads the zone with zoneOffset; if
 * any field fails, it moves on to the next form. vod_expirationDate uses that parser for the Date
 * and Expires headers, reads max-age from Cache-Control, and takes the current time from the
 * shared platform clock.
 */
#include "ads/core/NSHTTPURLResponse+VODHeaderParser.h"

#include "platform/foundation/Clock.h"

#include <QRegularExpression>

#include <limits>

namespace {

// English names, full or abbreviated, in any case (0 when none).
int indexOfName(const QString& text, const QStringList& names)
{
    // A name matches in full or by its first three letters, in any case: "tue" and "TUESDAY" both
    // give 2, but "Tues" gives 0.
    for (int i = 0; i < names.size(); ++i)
        if (text.compare(names[i], Qt::CaseInsensitive) == 0 || text.compare(names[i].left(3), Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

bool isWeekday(const QString& text)
{
    static const QStringList days = {QStringLiteral("Monday"), QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                                     QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday"),
                                     QStringLiteral("Sunday")};
    return indexOfName(text, days) != 0;
}

int month(const QString& text)
{
    static const QStringList months = {QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
                                       QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
                                       QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
                                       QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
    return indexOfName(text, months);
}

// A zone as English date text names it: GMT, UTC or UT with an optional
// offset ("GMT+2", "GMT-08:00"), a bare offset ("+0100"), or a North
// American abbreviation. Seconds east of Greenwich.
std::optional<int> zoneOffset(const QString& text)
{
    // Capture 1 is the sign, 2 the hours and 3 the optional minutes; a plain "GMT", "UTC" or "UT"
    // leaves capture 1 empty, and the numeric form needs exactly four digits after the sign.
    static const QRegularExpression gmt(QStringLiteral("^(?:GMT|UTC|UT)(?:([+-])(\\d{1,2})(?::?(\\d{2}))?)?$"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression numeric(QStringLiteral("^([+-])(\\d{2})(\\d{2})$"));
    QRegularExpressionMatch m = gmt.match(text);
    if (!m.hasMatch())
        m = numeric.match(text);
    if (m.hasMatch()) {
        // No sign means a bare GMT, UTC or UT, so the offset is zero.
        if (m.captured(1).isEmpty())
            return 0;
        const int hours = m.captured(2).toInt();
        const int minutes = m.captured(3).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // For example, "GMT-08:00" gives -1 * (8*3600 + 0) = -28800, and "+0100" gives 3600.
        return (m.captured(1) == QLatin1String("-") ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    // Named zones are in hours; the lookup upper-cases the text, so "pst" counts the same as
    // "PST".
    static const QHash<QString, int> named = {
        {QStringLiteral("EST"), -5},  {QStringLiteral("EDT"), -4},  {QStringLiteral("CST"), -6},
        {QStringLiteral("CDT"), -5},  {QStringLiteral("MST"), -7},  {QStringLiteral("MDT"), -6},
        {QStringLiteral("PST"), -8},  {QStringLiteral("PDT"), -7},  {QStringLiteral("AKST"), -9},
        {QStringLiteral("AKDT"), -8}, {QStringLiteral("HST"), -10},
    };
    const auto it = named.constFind(text.toUpper());
    if (it == named.constEnd())
        return std::nullopt;
    return *it * 3600;
}

// A two-digit year falls in the hundred years that start eighty years ago.
int fullYear(const QString& digits)
{
    const int year = digits.toInt();
    if (digits.size() != 2)
        return year;
    // The window starts eighty years before the current UTC year.
    const int start = platform::Clock::shared().now().toUTC().date().year() - 80;
    // With start = C*100 + r, digits y give C*100 + y, moved up one century when that lies below
    // start, so the result always falls in start..start+99.
    const int full = start / 100 * 100 + year;
    return full < start ? full + 100 : full;
}

// Describes one accepted layout: its pattern and the capture group that holds each field, so
// layouts that order their fields differently can share the parsing loop.
struct Form {
    QRegularExpression pattern;
    // Capture numbers; zone 0 means the text carries none (GMT).
    int weekday, day, month, year, hour, minute, second, zone;
    bool twoDigitYear;
};

} // namespace

std::optional<QDateTime> vod_dateFromHTTPDateString(const QString& text)
{
    // simplified() trims the text and collapses runs of whitespace, so an asctime day padded with
    // two spaces still matches the single spaces in the patterns.
    const QString t = text.simplified();
    if (t.isEmpty())
        return std::nullopt;
    // Tried in this order; names in English, GMT when no zone is given.
    static const Form forms[] = {
        // "EEE, dd MMM yyyy HH:mm:ss z"
        {QRegularExpression(QStringLiteral("^([A-Za-z]+), (\\d{1,2}) ([A-Za-z]+) (\\d{1,4}) (\\d{1,2}):(\\d{1,2}):(\\d{1,2}) (\\S+)$")),
         1, 2, 3, 4, 5, 6, 7, 8, false},
        // "EEE MMM d HH:mm:ss yyyy"
        {QRegularExpression(QStringLiteral("^([A-Za-z]+) ([A-Za-z]+) (\\d{1,2}) (\\d{1,2}):(\\d{1,2}):(\\d{1,2}) (\\d{1,4})$")),
         1, 3, 2, 7, 4, 5, 6, 0, false},
        // "EEEE, dd-MMM-yy HH:mm:ss z"
        {QRegularExpression(QStringLiteral("^([A-Za-z]+), (\\d{1,2})-([A-Za-z]+)-(\\d{1,4}) (\\d{1,2}):(\\d{1,2}):(\\d{1,2}) (\\S+)$")),
         1, 2, 3, 4, 5, 6, 7, 8, true},
    };
    for (const Form& f : forms) {
        const QRegularExpressionMatch m = f.pattern.match(t);
        // A match whose first word is not a weekday name moves on to the next form.
        if (!m.hasMatch() || !isWeekday(m.captured(f.weekday)))
            continue;
        const int mon = month(m.captured(f.month));
        // Only the RFC 850 form widens two-digit years; in the other forms "94" stays the year 94.
        const int year = f.twoDigitYear ? fullYear(m.captured(f.year)) : m.captured(f.year).toInt();
        const QDate date(year, mon, m.captured(f.day).toInt());
        const QTime time(m.captured(f.hour).toInt(), m.captured(f.minute).toInt(), m.captured(f.second).toInt());
        // Forms without a zone field are read as GMT.
        const std::optional<int> offset = f.zone ? zoneOffset(m.captured(f.zone)) : std::optional<int>(0);
        // An out-of-range field, such as day 31 in a 30-day month, hour 24 or an unknown zone,
        // rejects this form instead of rolling over.
        if (mon == 0 || !date.isValid() || !time.isValid() || !offset)
            continue;
        // The wall time is placed at its zone's offset and then converted, so "... 10:00:00 GMT+2"
        // comes out as 08:00:00 UTC.
        return QDateTime(date, time, Qt::OffsetFromUTC, *offset).toUTC();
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

    // An unreadable Date counts as none: the reference is now.
    const QDateTime reference = vod_dateFromHTTPDateString(response.valueForHeader(QStringLiteral("Date"))).value_or(now);
    // Only the first "max-age=" counts; any later ones are ignored.
    const qsizetype maxAge = cacheControl.indexOf(QLatin1String("max-age="), 0, Qt::CaseInsensitive);
    if (maxAge >= 0) {
        // The signed integer right after the first "max-age="; without one,
        // Expires decides.
        static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+"));
        // 8 is the length of "max-age=", so the match starts at the value; "max-age=abc" finds no
        // integer and falls through to Expires.
        const QRegularExpressionMatch m = integer.match(QStringView(cacheControl).mid(maxAge + 8));
        if (m.hasMatch()) {
            bool ok = false;
            qint64 seconds = m.captured(0).toLongLong(&ok);
            // The regex has already admitted only a sign and digits, so a failure here is
            // overflow: a huge negative becomes -1 and a huge positive becomes the int maximum.
            if (!ok) // too many digits: the largest integer of its sign
                seconds = m.captured(0).startsWith(QLatin1Char('-')) ? -1 : std::numeric_limits<int>::max();
            // A zero or negative age, e.g. "max-age=0", means the response is already stale.
            if (seconds < 1)
                return std::nullopt;
            // The age is capped at the int maximum of seconds, so all overlong values give the
            // same far expiry.
            return reference.addSecs(std::min<qint64>(seconds, std::numeric_limits<int>::max()));
        }
    }

    const std::optional<QDateTime> expires = vod_dateFromHTTPDateString(response.valueForHeader(QStringLiteral("Expires")));
    if (!expires)
        return std::nullopt;
    // The lifetime is measured on the server's own clock, from its Date to Expires, then added to
    // our now, so a server clock that differs from ours does not shift the result; e.g. Date
    // 12:00:00 and Expires 12:10:00 give now plus 600 seconds.
    const qint64 lifetime = reference.secsTo(*expires);
    if (lifetime <= 0)
        return std::nullopt;
    return now.addSecs(lifetime);
}
