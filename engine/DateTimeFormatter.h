#pragma once
#include "platform/foundation/Singleton.h"

#include <QDateTime>
#include <QString>
#include <QTime>

// The app's calendar helper: date components on the current calendar and
// time zone, the weekday index of alarm repeat days (Monday 0 ... Sunday 6),
// and the time text in the 12- or 24-hour form the current clock face asks
// for. Stateless; main thread only.
class DateTimeFormatter : public platform::Singleton<DateTimeFormatter> {
public:
    static DateTimeFormatter& sharedInstance();

    // The time of day alone, placed on one fixed reference day, so results
    // compare as times of day.
    QDateTime getTimeComponentFromDate(const QDateTime& date) const;
    QDateTime getTimeComponentFromDate(const QTime& time) const;
    // Midnight of the date's day.
    QDateTime getDateComponentFromDate(const QDateTime& date) const;
    int getYearFromDate(const QDateTime& date) const;
    int getMonthFromDate(const QDateTime& date) const;
    int getDayFromDate(const QDateTime& date) const;
    int getHourFromDate(const QDateTime& date) const;
    int getMinuteFromDate(const QDateTime& date) const;
    int getSecondFromDate(const QDateTime& date) const;
    int getWeekdayFromDate(const QDateTime& date) const;
    static int getWeekdayFromDate(const QDate& date);

    // "HH:mm" or "h:mm a" (locale's AM/PM) per the face's 24-hour setting.
    QString getTimeStringPerCurrentSettingFromDate(const QDateTime& date) const;
    QString getTimeStringPerCurrentSettingFromDate(const QTime& time) const;

    // True when the current face shows 24-hour time (any unknown face: yes).
    static bool uses24HourFormat();
    // The reference day of getTimeComponentFromDate.
    static QDate referenceDay() { return QDate(2001, 1, 1); }

private:
    DateTimeFormatter();
};
