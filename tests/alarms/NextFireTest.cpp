/*
 * Tests the alarm manager's date arithmetic and its texts. The cases cover the next fire date of
 * one alarm across repeats, snoozes and the daylight-saving days; the earliest enabled alarm and
 * its text by clock type and hour format; the locales' 12-hour marks; and the "In …"
 * remaining-time texts. Each table case adds its alarm, sets the fake clock, checks, and deletes
 * the alarm so that later cases do not see it.
 */
#include "AlarmsFixture.h"

#include "engine/DateTimeFormatter.h"

#include <QLocale>

namespace {

using NextFire = AlarmsTest;

// Local date and time with zero seconds.
QDateTime d(int y, int mo, int day, int h, int mi) { return QDateTime(QDate(y, mo, day), QTime(h, mi)); }

TEST_F(NextFire, NextFireDates)
{
    // repeat has one character per weekday starting on Monday: 2024-06-03 is a Monday, so
    // "1000000" asked after 06:00 that day gives 10 June. snoozeCounter and lastSnooze are written
    // straight into the row. The cases show a 10-minute snooze, so a 23:55 snooze re-rings at
    // 00:05 the next day.
    struct Case {
        const char* what;
        QTime time;
        const char* repeat;
        int snoozeCounter;
        QDateTime lastSnooze;
        QDateTime now;
        QDateTime expected;
    } cases[] = {
        {"one-time, later today", QTime(6, 0), "0000000", 0, {}, d(2024, 6, 3, 5, 0), d(2024, 6, 3, 6, 0)},
        {"one-time, passed", QTime(6, 0), "0000000", 0, {}, d(2024, 6, 3, 7, 0), d(2024, 6, 4, 6, 0)},
        {"one-time, equal counts as passed", QTime(6, 0), "0000000", 0, {}, d(2024, 6, 3, 6, 0), d(2024, 6, 4, 6, 0)},
        {"one-time, new year", QTime(0, 10), "0000000", 0, {}, d(2024, 12, 31, 23, 0), d(2025, 1, 1, 0, 10)},
        {"only today's weekday, passed", QTime(6, 0), "1000000", 0, {}, d(2024, 6, 3, 7, 0), d(2024, 6, 10, 6, 0)},
        {"only today's weekday, ahead", QTime(6, 0), "1000000", 0, {}, d(2024, 6, 3, 5, 0), d(2024, 6, 3, 6, 0)},
        {"Saturday asked on Friday", QTime(6, 0), "0000010", 0, {}, d(2024, 6, 7, 9, 0), d(2024, 6, 8, 6, 0)},
        {"Sunday asked on Monday", QTime(6, 0), "0000001", 0, {}, d(2024, 6, 3, 5, 0), d(2024, 6, 9, 6, 0)},
        {"weekdays asked Friday evening", QTime(6, 0), "1111100", 0, {}, d(2024, 6, 7, 20, 0), d(2024, 6, 10, 6, 0)},
        {"snoozed, later today", QTime(7, 30), "0000000", 1, d(2024, 6, 3, 7, 30), d(2024, 6, 3, 7, 31), d(2024, 6, 3, 7, 40)},
        {"snoozed past midnight", QTime(23, 55), "0000000", 1, d(2024, 6, 3, 23, 55), d(2024, 6, 3, 23, 56),
         d(2024, 6, 4, 0, 5)},
        // Nothing rings a snooze's end a day late: the alarm's own time is next.
        {"snoozed, re-ring missed", QTime(7, 30), "1111111", 1, d(2024, 6, 3, 7, 30), d(2024, 6, 3, 9, 0), d(2024, 6, 4, 7, 30)},
        // Daylight saving (Europe/Berlin): the autumn day has 25 hours, so
        // adding 86,400 seconds from 00:30 would stay on the same day.
        {"one-time on the 25-hour day", QTime(0, 10), "0000000", 0, {}, d(2024, 10, 27, 0, 30), d(2024, 10, 28, 0, 10)},
        {"repeating on the 25-hour day", QTime(0, 10), "1111111", 0, {}, d(2024, 10, 27, 0, 30), d(2024, 10, 28, 0, 10)},
        // The eve of the 23-hour day: 86,400 seconds from 23:30 would skip a day.
        {"one-time before the 23-hour day", QTime(7, 0), "0000000", 0, {}, d(2024, 3, 30, 23, 30), d(2024, 3, 31, 7, 0)},
        {"Sunday the clocks go forward", QTime(7, 0), "0000001", 0, {}, d(2024, 3, 29, 8, 0), d(2024, 3, 31, 7, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = add(timed(c.time, QStringLiteral("Wake"), QString::fromLatin1(c.repeat)));
        // Set after add so these values replace what the row was created with.
        a->setValue(QStringLiteral("SnoozeCounter"), c.snoozeCounter);
        a->setValue(QStringLiteral("LastSnoozeDateTime"), c.lastSnooze);
        clock.set(c.now);
        const AlarmFireDate f = am().getNextFireDateTimeOfAlarm(a);
        EXPECT_EQ(f.alarm, a);
        EXPECT_EQ(f.date, c.expected) << f.date.toString(Qt::ISODate).toStdString();
        // Every case's date lies strictly after now: at exactly 06:00, a 06:00 alarm gives the
        // next day.
        EXPECT_GT(f.date, c.now);
        am().deleteAlarmWithID(id(a));
    }
}

TEST_F(NextFire, EarliestOfTheEnabledAlarmsAndItsText)
{
    SettingsManager::updateSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE, CLOCK_TYPE_LCD);
    SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_24_HOUR_FORMAT, QStringLiteral("1"));
    clock.set(monday(6, 0));
    // With no alarms, both the date and the text are empty.
    EXPECT_FALSE(am().getFireDateOfNextAlarm());
    EXPECT_FALSE(am().getStringFireDateOfNextAlarm());
    AlarmRow off;
    off.enabled = false;
    off.time = QTime(6, 30);
    add(off);
    EXPECT_FALSE(am().getStringFireDateOfNextAlarm()) << "a disabled alarm does not count";

    add(timed(QTime(9, 15)));
    add(timed(QTime(8, 5)));
    // Only the two enabled alarms count; the one switched off does not.
    EXPECT_EQ(am().getNextFireDateTimeOfAllAlarms().size(), 2);
    {
        // One console line for all the dates looked at.
        testsupport::ConsoleCapture console;
        EXPECT_EQ(am().getFireDateOfNextAlarm(), monday(8, 5));
        EXPECT_EQ(console.lines().filter(QStringLiteral("getFireDateOfNextAlarm")).size(), 1);
        EXPECT_TRUE(console.contains(QStringLiteral("(earliest of 2)")));
    }
    // A fire date on the same day shows the time alone, in 24-hour form.
    EXPECT_EQ(am().getStringFireDateOfNextAlarm(), QStringLiteral("08:05"));

    SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_24_HOUR_FORMAT, QStringLiteral("0"));
    // At 10:00 both alarms have passed, so the earliest is 08:05 on Tuesday. In 12-hour form that
    // is the weekday, "8:05" and the locale's morning mark.
    clock.set(monday(10, 0));
    EXPECT_EQ(am().getFireDateOfNextAlarm(), at(2024, 6, 4, 8, 5));
    EXPECT_EQ(am().getStringFireDateOfNextAlarm(), QLocale().toString(at(2024, 6, 4, 8, 5), QStringLiteral("ddd ")) +
                                                       QStringLiteral("8:05 ") + QLocale().amText());
    SettingsManager::updateSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE, CLOCK_TYPE_FLIP);
    SettingsManager::updateSettingForKey(SETTING_CLOCK_FLIP_24_HOUR_FORMAT, QStringLiteral("1"));
    // The flip clock's text is the weekday, a space and a zero-padded 24-hour time.
    EXPECT_EQ(am().getStringFireDateOfNextAlarm(), QLocale().toString(at(2024, 6, 4, 8, 5), QStringLiteral("ddd")) +
                                                       QStringLiteral(" 08:05"));
}

// The 12-hour texts carry the locale's own morning and afternoon marks, in
// the locale's own case.
TEST_F(NextFire, TwelveHourTextsUseTheLocalesMarks)
{
    struct Case {
        const char* locale;
        const char16_t* afternoon; // 14:05
        const char16_t* morning;   // 00:04
    } cases[] = {
        {"en_US", u"2:05 PM", u"12:04 AM"},
        {"en_GB", u"2:05 pm", u"12:04 am"},
        {"es_ES", u"2:05 p.\u00a0m.", u"12:04 a.\u00a0m."}, // with a no-break space
        {"de_DE", u"2:05 PM", u"12:04 AM"},
        {"sv_SE", u"2:05 em", u"12:04 fm"},
        {"nl_NL", u"2:05 p.m.", u"12:04 a.m."},
    };
    // The default locale is put back after the loop, so the tests that follow see the same locale.
    const QLocale saved;
    SettingsManager::updateSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE, CLOCK_TYPE_LCD);
    SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_24_HOUR_FORMAT, QStringLiteral("0"));
    const DateTimeFormatter& f = DateTimeFormatter::sharedInstance();
    // An alarm at 00:04 Monday is still ahead at 00:01, so only the time shows; at 06:00 it has
    // passed and moves to Tuesday.
    add(timed(QTime(0, 4)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(f.getTimeStringPerCurrentSettingFromDate(QTime(14, 5)), QString::fromUtf16(c.afternoon));
        EXPECT_EQ(f.getTimeStringPerCurrentSettingFromDate(QTime(0, 4)), QString::fromUtf16(c.morning));
        // The next alarm: today's shows the time alone, another day's after its weekday.
        clock.set(monday(0, 1));
        EXPECT_EQ(am().getStringFireDateOfNextAlarm(), QString::fromUtf16(c.morning));
        clock.set(monday(6, 0));
        EXPECT_EQ(am().getStringFireDateOfNextAlarm(),
                  QLocale().toString(at(2024, 6, 4, 0, 4), QStringLiteral("ddd ")) + QString::fromUtf16(c.morning));
    }
    QLocale::setDefault(saved);
}

TEST_F(NextFire, RemainingTimeTexts)
{
    struct Case {
        const char* what;
        QTime time;
        const char* repeat;
        QDateTime now;
        const char* text;
    } cases[] = {
        {"2 h 59 min", QTime(9, 59), "0000000", d(2024, 6, 3, 7, 0), "In 2h"},
        {"59 seconds", QTime(7, 1), "0000000", QDateTime(QDate(2024, 6, 3), QTime(7, 0, 1)), "In 0m"},
        {"45 minutes", QTime(7, 45), "0000000", d(2024, 6, 3, 7, 0), "In 45m"},
        {"1 day 23 hours", QTime(6, 0), "0000100", d(2024, 6, 5, 7, 0), "In 1d"},
        {"6 days", QTime(6, 0), "1000000", d(2024, 6, 3, 7, 0), "In 6d"},
        {"23 h on the 23-hour day", QTime(7, 0), "0000000", d(2024, 3, 30, 8, 0), "In 22h"},
        {"across the 25-hour day", QTime(8, 0), "0000000", d(2024, 10, 26, 8, 30), "In 24h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = add(timed(c.time, QStringLiteral("Wake"), QString::fromLatin1(c.repeat)));
        clock.set(c.now);
        EXPECT_EQ(am().getRemainingTimeOfAlarmToFire(a), QString::fromLatin1(c.text));
        a->setValue(QStringLiteral("IsEnabled"), false);
        // A disabled alarm reads "Off" whatever its time.
        EXPECT_EQ(am().getRemainingTimeOfAlarmToFire(a), QStringLiteral("Off"));
        am().deleteAlarmWithID(id(a));
    }
}

} // namespace
