/*
 * Turns the parameters of an ad's calendar request into a checked event. VODDateFromString admits
 * only one exact timestamp form, initWithDictionary needs all five keys and an ordered pair of
 * dates, and calendarEvent copies the fields into the platform's event type for the editor.
 */
#include "ads/web/VODMRAIDCalendarProperties.h"

#include <QRegularExpression>

QDateTime VODDateFromString(const QString& string)
{
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    // The pattern is checked before Qt parses because Qt::ISODate alone would also take other
    // forms, such as a missing zone or fractional seconds; those give an invalid date here.
    if (!form.match(string).hasMatch())
        return {};
    return QDateTime::fromString(string, Qt::ISODate);
}

std::optional<VODMRAIDCalendarProperties> VODMRAIDCalendarProperties::initWithDictionary(const QVariantMap& dictionary)
{
    // Keys need only be present, so an empty summary, description or location is kept as an empty
    // string.
    for (const char* key : {"start", "end", "summary", "description", "location"})
        if (!dictionary.contains(QLatin1String(key)))
            return std::nullopt;
    VODMRAIDCalendarProperties p;
    p.startTime_ = VODDateFromString(dictionary.value(QStringLiteral("start")).toString());
    p.endTime_ = VODDateFromString(dictionary.value(QStringLiteral("end")).toString());
    // An event without a real start and end cannot be saved; one that ends
    // before it starts is no event either.
    if (!p.startTime_.isValid() || !p.endTime_.isValid() || p.endTime_ < p.startTime_)
        return std::nullopt;
    p.summary_ = dictionary.value(QStringLiteral("summary")).toString();
    p.eventDescription_ = dictionary.value(QStringLiteral("description")).toString();
    p.location_ = dictionary.value(QStringLiteral("location")).toString();
    return p;
}

platform::CalendarEvent VODMRAIDCalendarProperties::calendarEvent() const
{
    platform::CalendarEvent event;
    event.title = eventDescription_;
    event.notes = summary_;
    event.location = location_;
    event.startDate = startTime_;
    event.endDate = endTime_;
    return event;
}
