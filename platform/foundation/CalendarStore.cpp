/*
 * Turns one CalendarEvent into an iCalendar document and stores it. Each text value goes through
 * icsEscapedText, each content line through icsFoldedLine, and icsCalendarForEvent puts the lines
 * together in order. EventStore::shared hands editors either a store installed by setShared or a
 * built-in FileEventStore, which writes each event atomically as its own .ics file under a fresh
 * UUID. FakeEventStore keeps saved events in memory and answers access requests as a test sets it
 * to.
 */
#include "platform/foundation/CalendarStore.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Paths.h"

#include <QDir>
#include <QTimeZone>
#include <QUuid>

namespace platform {
namespace {
// A function-local static, so it exists before any caller uses it; it holds the unowned pointer
// from setShared, and null means the file store.
EventStore*& installedStore()
{
    static EventStore* store = nullptr;
    return store;
}

QString icsUTC(const QDateTime& t)
{
    // Converted to UTC first so the trailing 'Z' is true: 09:30 at +02:00 is written as
    // "...T073000Z".
    return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}
} // namespace

QString icsEscapedText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // A CRLF pair becomes a single "\n", and so does a lone CR or LF; for example "a,b\r\nc"
    // becomes "a\,b\nc".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') || c == QLatin1Char(';') || c == QLatin1Char(','))
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue; // the "\n" of the pair follows
        else if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            out += QStringLiteral("\\n");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            continue; // other control characters have no place in TEXT
        else
            out += c;
    }
    return out;
}

QByteArray icsFoldedLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    QByteArray out;
    int lineLength = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        // The length of the UTF-8 sequence that starts here.
        const uchar lead = uchar(bytes.at(i));
        // A continuation byte or an invalid lead byte counts as length 1, so the loop always moves
        // forward. For example, é is 0xC3 0xA9, and 0xC3 >> 5 is 6, so its length is 2.
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
        // The break goes before a character that would pass 75 octets: at 74 octets, a 2-byte
        // character would make 76, so it starts the next line. That line starts with a space,
        // which counts as 1.
        if (lineLength + length > 75) {
            out += "\r\n ";
            lineLength = 1;
        }
        out += bytes.mid(i, length);
        lineLength += length;
        i += length;
    }
    out += "\r\n";
    return out;
}

QByteArray icsCalendarForEvent(const CalendarEvent& event, const QString& uid, const QDateTime& stamp)
{
    QByteArray out;
    const auto line = [&out](const QString& text) { out += icsFoldedLine(text); };
    line(QStringLiteral("BEGIN:VCALENDAR"));
    line(QStringLiteral("VERSION:2.0"));
    line(QStringLiteral("PRODID:-//alarmclock//calendar event//EN"));
    line(QStringLiteral("BEGIN:VEVENT"));
    line(QStringLiteral("UID:") + icsEscapedText(uid));
    line(QStringLiteral("DTSTAMP:") + icsUTC(stamp));
    line(QStringLiteral("DTSTART:") + icsUTC(event.startDate));
    line(QStringLiteral("DTEND:") + icsUTC(event.endDate));
    line(QStringLiteral("SUMMARY:") + icsEscapedText(event.title));
    // Empty location and notes are left out rather than written as empty properties.
    if (!event.location.isEmpty())
        line(QStringLiteral("LOCATION:") + icsEscapedText(event.location));
    if (!event.notes.isEmpty())
        line(QStringLiteral("DESCRIPTION:") + icsEscapedText(event.notes));
    line(QStringLiteral("END:VEVENT"));
    line(QStringLiteral("END:VCALENDAR"));
    return out;
}

EventStore& EventStore::shared()
{
    // Built on the first call even when a fake is installed; the installed store, when there is
    // one, comes first.
    static FileEventStore fileStore;
    EventStore* store = installedStore();
    return store ? *store : fileStore;
}

void EventStore::setShared(EventStore* store) { installedStore() = store; }

FileEventStore::FileEventStore(QString directory) : directory_(std::move(directory)) {}

QString FileEventStore::defaultDirectory() { return Paths::dataDirectory() + QStringLiteral("/Calendar"); }

QString FileEventStore::directory() const { return directory_.isEmpty() ? defaultDirectory() : directory_; }

void FileEventStore::requestAccessToEvents(std::function<void(bool granted)> completion)
{
    // The app's own folder needs no permission.
    DispatchQueue::main().async([completion = std::move(completion)] {
        if (completion)
            completion(true);
    });
}

bool FileEventStore::saveEvent(CalendarEvent& event, Error* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = Error(QStringLiteral("EKErrorDomain"), 1, {{Error::LocalizedDescriptionKey, why}});
        return false;
    };
    // An end equal to the start is accepted; only an end before the start is refused.
    if (!event.startDate.isValid() || !event.endDate.isValid() || event.endDate < event.startDate)
        return fail(QStringLiteral("The event's start and end dates are not valid."));
    const QString dir = directory();
    if (!Paths::ensureDirectory(dir))
        return fail(QStringLiteral("Cannot create the calendar folder."));
    // The file name is ours alone: nothing the event says reaches the path.
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString path = QDir(dir).filePath(uid + QStringLiteral(".ics"));
    QString why;
    if (!writeFileAtomically(path, icsCalendarForEvent(event, uid, QDateTime::currentDateTimeUtc()), &why))
        return fail(why);
    // Set only after the file is written, so a failed save leaves the event as it was.
    event.eventIdentifier = uid;
    return true;
}

void FakeEventStore::requestAccessToEvents(std::function<void(bool granted)> completion)
{
    ++accessRequests_;
    const bool granted = grants_;
    DispatchQueue::main().async([completion = std::move(completion), granted] {
        if (completion)
            completion(granted);
    });
}

bool FakeEventStore::saveEvent(CalendarEvent& event, Error* error)
{
    if (failsSaves_) {
        if (error)
            *error = Error(QStringLiteral("EKErrorDomain"), 1);
        return false;
    }
    // The numbers follow the saved list, "fake-1", "fake-2" and so on; a refused save appends
    // nothing and uses up no number.
    event.eventIdentifier = QStringLiteral("fake-%1").arg(saved_.size() + 1);
    saved_.append(event);
    return true;
}

} // namespace platform
