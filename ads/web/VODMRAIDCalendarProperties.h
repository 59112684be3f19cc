#pragma once
#include "platform/foundation/CalendarStore.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

// The calendar event a rich-media ad asks for ("createCalendarEvent").
class VODMRAIDCalendarProperties {
public:
    // Nothing unless "start", "end", "summary", "description" and
    // "location" are all there, both dates parse and the end is not before
    // the start.
    static std::optional<VODMRAIDCalendarProperties> initWithDictionary(const QVariantMap& dictionary);

    QDateTime startTime() const { return startTime_; }
    QDateTime endTime() const { return endTime_; }
    QString summary() const { return summary_; }
    QString eventDescription() const { return eventDescription_; }
    QString location() const { return location_; }

    // The event the editor shows: the description as its title, the
    // summary as its notes.
    platform::CalendarEvent calendarEvent() const;

private:
    QDateTime startTime_;
    QDateTime endTime_;
    QString summary_;
    QString eventDescription_;
    QString location_;
};

// "yyyy-MM-ddTHH:mm:ss" with a zone offset ("+02:00") or "Z"; an invalid
// date for anything else.
QDateTime VODDateFromString(const QString& string);
