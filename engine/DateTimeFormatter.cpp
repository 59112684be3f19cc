/*
 * Implements the calendar helper as a lazily made singleton. Every component getter first converts
 * its moment to local time, so a UTC 23:30 value in a UTC+2 zone gives hour 1 of the next day.
 * Time-of-day results are moved onto referenceDay(), and time text is formatted by the default
 * QLocale. The 12- or 24-hour pattern comes from the current clock face's setting in
 * SettingsManager.
 */
#include "engine/DateTimeFormatter.h"

#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"

#include <QLocale>

DateTimeFormatter& DateTimeFormatter::sharedInstance()
{
    return *sharedInstanceMadeBy([] { return new DateTimeFormatter; });
}

DateTimeFormatter::DateTimeFormatter()
    : Singleton("DateTimeFormatter")
{
}

QDateTime DateTimeFormatter::getTimeComponentFromDate(const QDateTime& date) const
{
    // Milliseconds are dropped here: 07:30:15.900 becomes 07:30:15 on 2001-01-01, so two moments
    // in the same second compare equal.
    const QTime t = date.toLocalTime().time();
    return getTimeComponentFromDate(QTime(t.hour(), t.minute(), t.second()));
}

QDateTime DateTimeFormatter::getTimeComponentFromDate(const QTime& time) const
{
    return QDateTime(referenceDay(), QTime(time.hour(), time.minute(), time.second()));
}

QDateTime DateTimeFormatter::getDateComponentFromDate(const QDateTime& date) const
{
    // A QDateTime built from a date and time alone is local time, so this is local midnight.
    return QDateTime(date.toLocalTime().date(), QTime(0, 0));
}

int DateTimeFormatter::getYearFromDate(const QDateTime& date) const { return date.toLocalTime().date().year(); }
int DateTimeFormatter::getMonthFromDate(const QDateTime& date) const { return date.toLocalTime().date().month(); }
int DateTimeFormatter::getDayFromDate(const QDateTime& date) const { return date.toLocalTime().date().day(); }
int DateTimeFormatter::getHourFromDate(const QDateTime& date) const { return date.toLocalTime().time().hour(); }
int DateTimeFormatter::getMinuteFromDate(const QDateTime& date) const { return date.toLocalTime().time().minute(); }
int DateTimeFormatter::getSecondFromDate(const QDateTime& date) const { return date.toLocalTime().time().second(); }

int DateTimeFormatter::getWeekdayFromDate(const QDateTime& date) const { return getWeekdayFromDate(date.toLocalTime().date()); }

// Static so it can be called without the instance. For example, Monday gives 0 and Sunday gives 6;
// an invalid QDate has dayOfWeek 0, so it gives -1.
int DateTimeFormatter::getWeekdayFromDate(const QDate& date)
{
    // Qt numbers Monday 1 ... Sunday 7; repeat days start on Monday.
    return date.dayOfWeek() - 1;
}

bool DateTimeFormatter::uses24HourFormat()
{
    // A missing face setting becomes an empty string, which matches neither face and so falls
    // through to 24-hour.
    const QString type = SettingsManager::getSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE).value_or(QString());
    // An unset 24-hour flag is an empty optional, which compares unequal to "1", so that face
    // shows 12-hour time.
    if (type == CLOCK_TYPE_LCD)
        return SettingsManager::getSettingForKey(SETTING_CLOCK_LCD_24_HOUR_FORMAT) == QStringLiteral("1");
    if (type == CLOCK_TYPE_FLIP)
        return SettingsManager::getSettingForKey(SETTING_CLOCK_FLIP_24_HOUR_FORMAT) == QStringLiteral("1");
    return true;
}

QString DateTimeFormatter::getTimeStringPerCurrentSettingFromDate(const QDateTime& date) const
{
    return getTimeStringPerCurrentSettingFromDate(date.toLocalTime().time());
}

QString DateTimeFormatter::getTimeStringPerCurrentSettingFromDate(const QTime& time) const
{
    // 19:05 shows as "19:05" or as "7:05 PM", with the AM/PM text taken from the default locale.
    return QLocale().toString(time, uses24HourFormat() ? QStringLiteral("HH:mm") : QStringLiteral("h:mm Ap"));
}
