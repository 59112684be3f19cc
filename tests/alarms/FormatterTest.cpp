/*
 * Tests the shared date formatter on three things. It checks weekday numbers counted from Monday,
 * and the date and time parts of a moment, including one given in UTC. It also checks the time
 * text picked by the current clock face and that face's 24-hour setting. The settings are global,
 * so the last test ends with the LCD face in 24-hour form.
 */
#include "AlarmsFixture.h"

#include "engine/DateTimeFormatter.h"

#include <QLocale>

namespace {

using Formatter = AlarmsTest;

TEST_F(Formatter, WeekdayIndexStartsOnMonday)
{
    const DateTimeFormatter& f = DateTimeFormatter::sharedInstance();
    // 3 to 9 June 2024 run Monday to Sunday, so they map to 0 to 6; 23:59:59 checks the last
    // second still counts as that day.
    const std::pair<QDate, int> cases[] = {
        {QDate(2024, 6, 3), 0}, {QDate(2024, 6, 4), 1}, {QDate(2024, 6, 7), 4}, {QDate(2024, 6, 8), 5}, {QDate(2024, 6, 9), 6},
    };
    for (const auto& [d, w] : cases)
        EXPECT_EQ(f.getWeekdayFromDate(QDateTime(d, QTime(23, 59, 59))), w) << d.toString().toStdString();
}

TEST_F(Formatter, ComponentsAndNormalisedDates)
{
    const DateTimeFormatter& f = DateTimeFormatter::sharedInstance();
    const QDateTime d = at(2024, 3, 31, 3, 4, 5); // the morning after the clocks went forward
    EXPECT_EQ(f.getYearFromDate(d), 2024);
    EXPECT_EQ(f.getMonthFromDate(d), 3);
    EXPECT_EQ(f.getDayFromDate(d), 31);
    EXPECT_EQ(f.getHourFromDate(d), 3);
    EXPECT_EQ(f.getMinuteFromDate(d), 4);
    EXPECT_EQ(f.getSecondFromDate(d), 5);
    // The date part is midnight of the same day.
    EXPECT_EQ(f.getDateComponentFromDate(d), at(2024, 3, 31, 0, 0));
    // Same time of day on different days compares equal, and orders as times.
    EXPECT_EQ(f.getTimeComponentFromDate(at(2024, 1, 1, 7, 30, 10)), f.getTimeComponentFromDate(at(2024, 7, 9, 7, 30, 10)));
    EXPECT_LT(f.getTimeComponentFromDate(at(2024, 12, 31, 7, 30)), f.getTimeComponentFromDate(at(2024, 1, 1, 7, 31)));
    // The QTime carries 500 ms and the date-time none, so equality needs the milliseconds dropped.
    EXPECT_EQ(f.getTimeComponentFromDate(QTime(7, 30, 10, 500)), f.getTimeComponentFromDate(at(2000, 1, 1, 7, 30, 10)));
    // A moment given in another zone is read on the local calendar.
    const QDateTime utc(QDate(2024, 6, 2), QTime(22, 30), Qt::UTC);
    // 22:30 UTC on Sunday 2 June reads as Monday at hour 0 only in a local zone that puts it in
    // Monday's first hour.
    EXPECT_EQ(f.getWeekdayFromDate(utc), 0);
    EXPECT_EQ(f.getHourFromDate(utc), 0);
}

TEST_F(Formatter, TimeTextFollowsTheCurrentFaceSetting)
{
    const DateTimeFormatter& f = DateTimeFormatter::sharedInstance();
    const QTime t(14, 5);
    // The 12-hour form takes its PM marker from the current locale.
    const QString twelve = QStringLiteral("2:05 ") + QLocale().pmText();
    struct Case {
        const char* face;
        const char* lcd24;
        const char* flip24;
        bool expect24;
    } cases[] = {
        {"CLOCK_TYPE_LCD", "0", "1", false}, {"CLOCK_TYPE_LCD", "1", "0", true},  {"CLOCK_TYPE_FLIP", "1", "0", false},
        {"CLOCK_TYPE_FLIP", "0", "1", true}, {"clock_type_lcd", "0", "0", true}, {"CLOCK_TYPE_OTHER", "0", "0", true},
    };
    for (const Case& c : cases) {
        SettingsManager::updateSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE, QString::fromLatin1(c.face));
        SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_24_HOUR_FORMAT, QString::fromLatin1(c.lcd24));
        SettingsManager::updateSettingForKey(SETTING_CLOCK_FLIP_24_HOUR_FORMAT, QString::fromLatin1(c.flip24));
        EXPECT_EQ(f.getTimeStringPerCurrentSettingFromDate(t), c.expect24 ? QStringLiteral("14:05") : twelve) << c.face << c.lcd24;
        // The date-time form gives the same text as the time-only form.
        EXPECT_EQ(f.getTimeStringPerCurrentSettingFromDate(QDateTime(QDate(2024, 6, 3), t)),
                  f.getTimeStringPerCurrentSettingFromDate(t));
    }
    SettingsManager::updateSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE, CLOCK_TYPE_LCD);
    SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_24_HOUR_FORMAT, QStringLiteral("1"));
    // The 24-hour form pads the hour to two digits.
    EXPECT_EQ(f.getTimeStringPerCurrentSettingFromDate(QTime(7, 5)), QStringLiteral("07:05"));
}

} // namespace
