#pragma once
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace platform {

// One calendar event as an editor fills it in.
struct CalendarEvent {
    QString title;
    QString location;
    QString notes;
    QDateTime startDate;
    QDateTime endDate;
    // Set by the store when it saves the event.
    QString eventIdentifier;
};

// RFC 5545 TEXT value: backslash, semicolon and comma escaped, line
// breaks as "\n".
QString icsEscapedText(const QString& text);
// Folds a content line at 75 octets (never inside a UTF-8 sequence), each
// line ended by CRLF.
QByteArray icsFoldedLine(const QString& line);
// A whole VCALENDAR holding one VEVENT (UTC times, UID, DTSTAMP).
QByteArray icsCalendarForEvent(const CalendarEvent& event, const QString& uid, const QDateTime& stamp);

// Where calendar events go. On the desktop there is no shared calendar
// database: each saved event is an .ics file that desktop calendars can
// import.
class EventStore {
public:
    virtual ~EventStore() = default;

    // Asks for access to events; the answer comes on a later turn of the
    // main loop.
    virtual void requestAccessToEvents(std::function<void(bool granted)> completion) = 0;
    // Saves the event; false with the reason in error.
    virtual bool saveEvent(CalendarEvent& event, Error* error) = 0;

    // The store editors save to (the file store by default).
    static EventStore& shared();
    // Tests install a fake (not owned); nullptr restores the file store.
    static void setShared(EventStore* store);
};

// Writes each event atomically as "<uid>.ics" into a folder, by default
// "Calendar" in the app's data directory.
class FileEventStore : public EventStore {
public:
    explicit FileEventStore(QString directory = QString());
    static QString defaultDirectory();
    QString directory() const;

    void requestAccessToEvents(std::function<void(bool granted)> completion) override;
    bool saveEvent(CalendarEvent& event, Error* error) override;

private:
    QString directory_;
};

// A store for tests: grants or refuses access as told and keeps what it
// saved.
class FakeEventStore : public EventStore {
public:
    void setGrantsAccess(bool on) { grants_ = on; }
    void setFailsSaves(bool on) { failsSaves_ = on; }
    int accessRequests() const { return accessRequests_; }
    const QList<CalendarEvent>& savedEvents() const { return saved_; }

    void requestAccessToEvents(std::function<void(bool granted)> completion) override;
    bool saveEvent(CalendarEvent& event, Error* error) override;

private:
    bool grants_ = true;
    bool failsSaves_ = false;
    int accessRequests_ = 0;
    QList<CalendarEvent> saved_;
};

} // namespace platform
