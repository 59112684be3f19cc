/*
 * Tests of the flip clock face, each starting the app through the Faces2Test fixture with chosen
 * settings. Each test drives the face directly by calling its show and hide hooks, timer handlers,
 * touch handlers and delegate callbacks. It then checks card texts, frames, alphas and which
 * timers run. The fixture's fake clock, battery and weather source supply the inputs. After
 * changing a setting with SettingsManager, the tests show or rotate the face again so it reads the
 * new value.
 */
#include "Faces2Fixture.h"

#include "engine/AppNotifications.h"

#include "platform/ui/Font.h"
#include "platform/foundation/NotificationCenter.h"

#include <QTest>

namespace {

// Card texts in reading order: hour tens, hour units, minute tens, minute units. One list per case
// compares all four, and a blank hour tens card reads as "".
QStringList cardTexts(FlipClockViewController* f)
{
    return {f->digitHH1()->text(), f->digitHH2()->text(), f->digitMM1()->text(), f->digitMM2()->text()};
}

// The point lies at x 100 in the face view and is mapped into the window's coordinates. Only y
// varies in the slide tests.
platform::TouchPoint touchAt(platform::View* v, double y)
{
    return platform::TouchPoint{v->mapTo(v->window(), QPointF(100, y)), 1};
}

} // namespace

// The root puts the flip face on screen for the flip clock type, hides the default face, and
// leaves the ad and intro views hidden. The update and weather timers run only while the face is
// shown.
TEST_F(Faces2Test, RootShowsTheFlipFaceForItsClockType)
{
    launchFlip();
    EXPECT_EQ(root()->currentFace(), static_cast<ClockFace*>(flip()));
    EXPECT_FALSE(flip()->view()->isHidden());
    EXPECT_TRUE(face()->view()->isHidden());
    EXPECT_EQ(flip()->view()->parentWidget(), root()->view());
    EXPECT_TRUE(flip()->viewAdsDisplay()->isHidden());
    EXPECT_TRUE(flip()->btnLiteVersionIntro()->isHidden());
    // The stop/snooze overlay reports to the flip face, so the blink handling tested further down
    // gets its callbacks.
    EXPECT_EQ(overlay()->delegate(), static_cast<AlarmStopSnoozeViewControllerDelegate*>(flip()));
    EXPECT_TRUE(flip()->timerUpdateTime().isActive());
    EXPECT_TRUE(flip()->timerWeatherRefresh().isActive());
    // Hiding through the root stops both timers, so a hidden face neither ticks nor refreshes
    // weather.
    root()->viewWillDisappear(false);
    EXPECT_FALSE(flip()->timerUpdateTime().isActive());
    EXPECT_FALSE(flip()->timerWeatherRefresh().isActive());
}

// The 12-hour cases turn 0:30 into 12 AM and 13:07 into 1 PM. A one-digit hour leaves the tens
// card blank, and the AM/PM label is hidden in 24-hour format.
TEST_F(Faces2Test, TickShowsCardsAmPmAndDateAtFixedClocks)
{
    struct Case {
        QDateTime at;
        bool twentyFour;
        QStringList cards;
        const char* ampm; // null: hidden
        const char* date;
        double hourX;     // digitHH2 in portrait
    };
    const Case cases[] = {
        {QDateTime(QDate(2024, 3, 4), QTime(9, 5)), false, {"", "9", "0", "5"}, "AM", "MON, 4 MAR", 52},
        {QDateTime(QDate(2024, 3, 4), QTime(9, 5)), true, {"", "9", "0", "5"}, nullptr, "MON, 4 MAR", 52},
        {QDateTime(QDate(2024, 3, 4), QTime(0, 30)), true, {"", "0", "3", "0"}, nullptr, "MON, 4 MAR", 52},
        {QDateTime(QDate(2024, 3, 4), QTime(0, 30)), false, {"1", "2", "3", "0"}, "AM", "MON, 4 MAR", 90},
        {QDateTime(QDate(2024, 3, 4), QTime(12, 30)), false, {"1", "2", "3", "0"}, "PM", "MON, 4 MAR", 90},
        {QDateTime(QDate(2023, 1, 1), QTime(23, 59)), true, {"2", "3", "5", "9"}, nullptr, "SUN, 1 JAN", 90},
        {QDateTime(QDate(2024, 5, 25), QTime(13, 7)), false, {"", "1", "0", "7"}, "PM", "SAT, 25 MAY", 52},
    };
    launchFlip({{SETTING_CLOCK_FLIP_SHOW_DATE, QStringLiteral("1")}});
    for (const Case& c : cases) {
        // The format is written before each tick, and the viewWillJustShow(1) below reads it again
        // and redraws in portrait.
        SettingsManager::updateSettingForKey(SETTING_CLOCK_FLIP_24_HOUR_FORMAT, c.twentyFour ? QStringLiteral("1") : QStringLiteral("0"));
        clock.set(c.at);
        flip()->viewWillJustShow(1);
        // The case's time, used as the failure message.
        const std::string label = c.at.toString().toStdString();
        EXPECT_EQ(cardTexts(flip()), c.cards) << label;
        EXPECT_EQ(flip()->flblAMPM()->isHidden(), c.ampm == nullptr) << label;
        if (c.ampm) {
            EXPECT_EQ(flip()->flblAMPM()->text(), QLatin1String(c.ampm)) << label;
        }
        EXPECT_EQ(flip()->flblDate()->text(), QLatin1String(c.date)) << label;
        EXPECT_FALSE(flip()->flblDate()->isHidden());
        // With two hour digits, the units card sits right after the 70-wide tens card at x 90 (20
        // + 70). When the tens card is blank, as at 9:05 or 1:07 PM, it moves left to 52.
        EXPECT_EQ(flip()->digitHH2()->frame(), QRectF(c.hourX, 190, 70, 100)) << label;
    }
    // Landscape on the short screen: dx -8, dy -6.
    clock.set(QDateTime(QDate(2024, 3, 4), QTime(9, 5)));
    // Rotating to orientation 3 gives the landscape layout. The following tick places the hour
    // cards again for the current time.
    flip()->shouldAutorotateToInterfaceOrientation(3);
    flip()->timerUpdateTime_Fired();
    EXPECT_EQ(flip()->digitHH2()->frame(), QRectF(-8 + 91, -6 + 93, 100, 140));
    clock.set(QDateTime(QDate(2024, 3, 4), QTime(10, 5)));
    flip()->timerUpdateTime_Fired();
    // Going from 9:05 to 10:05 brings the tens card back and moves the units card 52 points right
    // (143 - 91).
    EXPECT_EQ(flip()->digitHH2()->frame(), QRectF(-8 + 143, -6 + 93, 100, 140));
}

// With the setting 0 the date is hidden after launch. Once it is 1, the next show makes the date
// visible.
TEST_F(Faces2Test, DateHiddenUnlessItsSettingIsOne)
{
    launchFlip({{SETTING_CLOCK_FLIP_SHOW_DATE, QStringLiteral("0")}});
    EXPECT_TRUE(flip()->flblDate()->isHidden());
    SettingsManager::updateSettingForKey(SETTING_CLOCK_FLIP_SHOW_DATE, QStringLiteral("1"));
    flip()->viewWillJustShow(1);
    EXPECT_FALSE(flip()->flblDate()->isHidden());
}

// Orientations 1 and 2 are portrait and 3 and 4 are landscape. The tall portrait case moves only
// the bottom items down by 88: the info button from 452 to 540, the ads from 432 to 520, and the
// overlay to 568 high. Tall landscape moves most items right by 53, for example hh1 from 35 to 88.
TEST_F(Faces2Test, LayoutsFollowTheFrameTables)
{
    struct Case {
        int orientation;
        bool tall;
        QRectF hh1, mm1, mm2, date, weather, alarm, ampm, battery, batteryFill, batteryText, handle, info, overlay, ads, line1, line2;
    };
    const Case cases[] = {
        {1, false, {20, 190, 70, 100}, {175, 190, 70, 100}, {245, 190, 70, 100}, {18, 296, 140, 20}, {55, 160, 140, 20},
         {18, 160, 18, 18}, {275, 160, 140, 20}, {275, 299, 26, 14}, {278, 302, 18 * 0.5, 8}, {190, 296, 80, 20},
         {79.5, 225, 5, 31}, {292, 452, 28, 28}, {0, 0, 320, 480}, {0, 432, 320, 48}, {5, 49, 60, 2}, {0, 49, 55, 2}},
        {2, true, {20, 190, 70, 100}, {175, 190, 70, 100}, {245, 190, 70, 100}, {18, 296, 140, 20}, {55, 160, 140, 20},
         {18, 160, 18, 18}, {275, 160, 140, 20}, {275, 299, 26, 14}, {278, 302, 18 * 0.5, 8}, {190, 296, 80, 20},
         {79.5, 225, 5, 31}, {292, 540, 28, 28}, {0, 0, 320, 568}, {0, 520, 320, 48}, {5, 49, 60, 2}, {0, 49, 55, 2}},
        {3, false, {35, 87, 100, 140}, {252, 87, 100, 140}, {357, 87, 100, 140}, {42, 249, 140, 20}, {72, 39, 160, 20},
         {37, 39, 18, 18}, {412, 39, 140, 20}, {412, 252, 26, 14}, {415, 255, 18 * 0.5, 8}, {327, 249, 80, 20},
         {125.5, 137, 5, 31}, {452, 292, 28, 28}, {0, 0, 480, 320}, {0, 287, 480, 32}, {4, 64, 90, 2}, {4, 64, 82, 2}},
        {4, true, {88, 93, 100, 140}, {305, 93, 100, 140}, {410, 93, 100, 140}, {95, 255, 140, 20}, {125, 45, 160, 20},
         {90, 45, 18, 18}, {465, 45, 140, 20}, {465, 258, 26, 14}, {468, 261, 18 * 0.5, 8}, {380, 255, 80, 20},
         {178.5, 143, 5, 31}, {540, 292, 28, 28}, {0, 0, 568, 320}, {0, 287, 568, 32}, {4, 64, 90, 2}, {4, 64, 82, 2}},
    };
    launch();
    for (const Case& c : cases) {
        // A new face for each case, so no frame or offset from an earlier case carries over.
        FlipClockViewController::resetSharedInstance();
        platform::Application::shared().setTallScreen(c.tall);
        // At half charge the fill is 18 * 0.5 = 9 wide in every case.
        battery.level = 0.5f;
        flip()->viewWillJustShow(c.orientation);
        FlipClockViewController* f = flip();
        const std::string o = std::to_string(c.orientation);
        // The tall screen's offset is 88, the difference between 568 and 480 points.
        EXPECT_EQ(f->iphoneOffsetAdder(), c.tall ? 88 : 0) << o;
        EXPECT_EQ(f->lastReportedOrientation(), c.orientation);
        EXPECT_EQ(f->digitHH1()->frame(), c.hh1) << o;
        EXPECT_EQ(f->digitMM1()->frame(), c.mm1) << o;
        EXPECT_EQ(f->digitMM2()->frame(), c.mm2) << o;
        EXPECT_EQ(f->flblDate()->frame(), c.date) << o;
        EXPECT_EQ(f->flblWeather()->frame(), c.weather) << o;
        EXPECT_EQ(f->imgViewAlarm()->frame(), c.alarm) << o;
        EXPECT_EQ(f->flblAMPM()->frame(), c.ampm) << o;
        EXPECT_EQ(f->imgViewBattery()->frame(), c.battery) << o;
        EXPECT_EQ(f->viewBatteryInternal()->frame(), c.batteryFill) << o;
        EXPECT_EQ(f->flblBattery()->frame(), c.batteryText) << o;
        EXPECT_EQ(f->imgViewFlipHandle()->frame(), c.handle) << o;
        EXPECT_EQ(f->btnInfo()->frame(), c.info) << o;
        EXPECT_EQ(f->viewOverlay()->frame(), c.overlay) << o;
        EXPECT_EQ(f->viewAdsDisplay()->frame(), c.ads) << o;
        // The ad button fills its container starting at the container's origin.
        EXPECT_EQ(f->btnAdDVN()->frame(), QRectF(QPointF(0, 0), c.ads.size())) << o;
        EXPECT_EQ(f->imgLine(0)->frame(), c.line1) << o;
        EXPECT_EQ(f->imgLine(1)->frame(), c.line2) << o;
        // The separator lines are children of the hour tens card, so line1 and line2 are in that
        // card's coordinates.
        EXPECT_EQ(f->imgLine(0)->superview(), f->digitHH1());
        const double digitSize = c.orientation <= 2 ? 100 : 160;
        EXPECT_EQ(platform::Font::pointSize(f->digitMM2()->font()), digitSize) << o;
        // The digit text and the face background are both drawn with image patterns, not plain
        // colours.
        EXPECT_EQ(f->digitMM2()->textColor().model(), platform::Color::ModelPattern) << o;
        EXPECT_EQ(f->view()->backgroundColor().model(), platform::Color::ModelPattern) << o;
    }
}

// In landscape the background and the promotion image are both chosen by screen height. The
// comparison is against the images loaded by name.
TEST_F(Faces2Test, LandscapeBackgroundAndPromotionImageFollowTheScreen)
{
    launch();
    for (bool tall : {false, true}) {
        FlipClockViewController::resetSharedInstance();
        platform::Application::shared().setTallScreen(tall);
        flip()->viewWillJustShow(4);
        const char* bg = tall ? "BGFlipClock-Landscape-iPhone5.png" : "BGFlipClock-Landscape.png";
        const char* ad = tall ? "QVT-Ad-Landscape-i5.png" : "QVT-Ad-Landscape.png";
        EXPECT_EQ(flip()->view()->backgroundColor().pattern().image(),
                  platform::Image::imageNamed(QLatin1String(bg)).image());
        EXPECT_EQ(flip()->btnAdDVN()->imageForState(platform::Button::StateNormal).image(),
                  platform::Image::imageNamed(QLatin1String(ad)).image());
    }
}

// The location 0.05, -0.05 does not count as a fix here: the timer keeps waiting and no request is
// made. The location 0.2, 0 does count: the wait ends, exactly one request goes out, and the face
// becomes the source's listener.
TEST_F(Faces2Test, WeatherWaitsForAFixThenShowsTheSymbolAndTemperature)
{
    weather.location = {0.05, -0.05};
    launchFlip({{SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1")}, {SETTING_WEATHER_CELCIUS_FAHRENHEIT, QStringLiteral("CELCIUS")}});
    EXPECT_EQ(flip()->flblWeather()->text(), QStringLiteral("....."));
    EXPECT_FALSE(flip()->flblWeather()->isHidden());
    EXPECT_TRUE(flip()->timerLocation().isActive());
    flip()->locationTimer_Fired();
    EXPECT_TRUE(flip()->timerLocation().isActive());
    EXPECT_TRUE(weather.requests.isEmpty());

    weather.location = {0.2, 0};
    flip()->locationTimer_Fired();
    EXPECT_FALSE(flip()->timerLocation().isActive());
    ASSERT_EQ(weather.requests.size(), 1);
    EXPECT_DOUBLE_EQ(weather.requests[0].latitude, 0.2);
    EXPECT_EQ(weather.listener, static_cast<FaceWeatherListener*>(flip()));

    // The reply comes back through the listener, as a real source would deliver it. Portrait shows
    // the symbol and the Celsius temperature. Landscape also puts the fake's abbreviated condition
    // in front. After the switch to Fahrenheit, the next rotation shows 54.
    weather.listener->didUpdateWeatherAndCityInfo(reply(QStringLiteral("Paris"), QStringLiteral("Light rain"), QStringLiteral("12"),
                                                        QStringLiteral("54")));
    EXPECT_EQ(flip()->flblWeather()->text(), QStringLiteral("\u2602  12\u00B0"));
    EXPECT_EQ(flip()->lastFetchedWeatherCityInfo().City, QStringLiteral("Paris"));
    flip()->shouldAutorotateToInterfaceOrientation(3);
    EXPECT_EQ(flip()->flblWeather()->text(), QStringLiteral("LIGHT RAIN  \u2602  12\u00B0"));
    SettingsManager::updateSettingForKey(SETTING_WEATHER_CELCIUS_FAHRENHEIT, QStringLiteral("FAHRENHEIT"));
    flip()->shouldAutorotateToInterfaceOrientation(1);
    EXPECT_EQ(flip()->flblWeather()->text(), QStringLiteral("\u2602  54\u00B0"));

    // An unknown condition leaves out the symbol; a record without a
    // Celsius temperature changes nothing, even in Fahrenheit.
    flip()->didUpdateWeatherAndCityInfo(reply(QStringLiteral("Oslo"), QStringLiteral("Volcanic ash"), QStringLiteral("3"), QStringLiteral("37")));
    // The fake has no entry for this condition, so no symbol shows. The temperature is 37 because
    // Fahrenheit is still the unit.
    EXPECT_EQ(flip()->flblWeather()->text(), QStringLiteral("37\u00B0"));
    flip()->didUpdateWeatherAndCityInfo(reply(QStringLiteral("Rome"), QStringLiteral("Light rain"), QString(), QStringLiteral("70")));
    EXPECT_EQ(flip()->flblWeather()->text(), QStringLiteral("37\u00B0"));

    // Each refresh starts a new wait and shows dots until the next reply;
    // hiding the face stops the wait.
    flip()->refreshWeatherCityInfo();
    EXPECT_EQ(flip()->flblWeather()->text(), QStringLiteral("....."));
    EXPECT_TRUE(flip()->timerLocation().isActive());
    flip()->viewWillJustHide();
    EXPECT_FALSE(flip()->timerLocation().isActive());
}

// With weather off, the label is hidden but still holds the dots. No wait starts, and flushing
// events shows that no request was queued either.
TEST_F(Faces2Test, WeatherOffHidesTheLabelAndStartsNoWait)
{
    weather.location = {45, 7};
    launchFlip({{SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("0")}});
    EXPECT_TRUE(flip()->flblWeather()->isHidden());
    EXPECT_EQ(flip()->flblWeather()->text(), QStringLiteral("....."));
    EXPECT_FALSE(flip()->timerLocation().isActive());
    testsupport::flushEvents();
    EXPECT_TRUE(weather.requests.isEmpty());
}

// With no shared source, firing the location timer leaves it running and the dots showing.
TEST_F(Faces2Test, NoWeatherSourceKeepsWaitingQuietly)
{
    FaceWeatherSource::setShared(nullptr);
    launchFlip({{SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1")}});
    flip()->locationTimer_Fired();
    EXPECT_TRUE(flip()->timerLocation().isActive());
    EXPECT_EQ(flip()->flblWeather()->text(), QStringLiteral("....."));
}

// With no pending alarm the icon is at 0.1. Once an alarm is added and updateNextAlarmFireDate
// runs, it is at full strength.
TEST_F(Faces2Test, NextAlarmIconAndBatteryGauge)
{
    launchFlip({{SETTING_MISC_BATTERY_DISPLAY_ON, QStringLiteral("1")}});
    EXPECT_DOUBLE_EQ(flip()->imgViewAlarm()->alpha(), 0.1);
    addOneTimeAlarm(QTime(7, 0));
    flip()->updateNextAlarmFireDate();
    EXPECT_DOUBLE_EQ(flip()->imgViewAlarm()->alpha(), 1.0);

    // The gauge is refreshed through the root's battery callback. For example, the unknown level
    // -1 gives 18 * 0.7 = 12.6 wide with the text 70%, and 0.999 gives 17.982 wide with the text
    // 99%.
    expectBatteryGauge([&] { root()->batteryLevelDidChange(); }, flip()->viewBatteryInternal(), flip()->flblBattery());
    // The bar keeps its level through a rotation.
    flip()->shouldAutorotateToInterfaceOrientation(3);
    // 17.982 is the last level, 0.999, times 18, kept after the rotation.
    EXPECT_NEAR(flip()->viewBatteryInternal()->frame().width(), 17.982, 1e-4);

    // Turning the display off hides all three parts of the gauge on the next show.
    SettingsManager::updateSettingForKey(SETTING_MISC_BATTERY_DISPLAY_ON, QStringLiteral("0"));
    flip()->viewWillJustShow(1);
    EXPECT_TRUE(flip()->flblBattery()->isHidden());
    EXPECT_TRUE(flip()->viewBatteryInternal()->isHidden());
    EXPECT_TRUE(flip()->imgViewBattery()->isHidden());
}

// A 140-point downward slide dims to 0.3, and a 400-point slide reaches 0.9. An upward slide
// clears the dim again.
TEST_F(Faces2Test, SlidingDimsWithinBoundsAndOnlyWhenOn)
{
    launchFlip({{SETTING_MISC_SLIDE_TO_DIM, QStringLiteral("1")}});
    platform::View* v = flip()->view();
    auto slide = [&](double fromY, double toY) {
        flip()->touchesBegan({touchAt(v, fromY)});
        flip()->touchesMoved({touchAt(v, toY)});
    };
    slide(100, 240);
    EXPECT_NEAR(flip()->viewOverlay()->alpha(), 0.3, 1e-6);
    slide(0, 400);
    EXPECT_NEAR(flip()->viewOverlay()->alpha(), 0.9, 1e-6);
    // Many moves below a point each never dim.
    flip()->viewWillJustShow(1);
    flip()->touchesBegan({touchAt(v, 100)});
    for (int i = 1; i <= 20; ++i)
        flip()->touchesMoved({touchAt(v, 100 + 0.5 * i)});
    EXPECT_EQ(flip()->viewOverlay()->alpha(), 0.0);
    // Landscape spans 270 points.
    flip()->viewWillJustShow(3);
    // A slide of 135 points, half of the 270-point landscape span, dims to 0.45.
    slide(10, 145);
    EXPECT_NEAR(flip()->viewOverlay()->alpha(), 0.45, 1e-6);
    slide(200, 0);
    EXPECT_EQ(flip()->viewOverlay()->alpha(), 0.0);

    // With slide-to-dim off, even a 300-point slide leaves the overlay clear.
    SettingsManager::updateSettingForKey(SETTING_MISC_SLIDE_TO_DIM, QStringLiteral("0"));
    flip()->viewWillJustShow(1);
    slide(0, 300);
    EXPECT_EQ(flip()->viewOverlay()->alpha(), 0.0);
}

// Firing an alarm hands it to the overlay, which is placed in the root view, and starts the icon
// blink timer.
TEST_F(Faces2Test, RingingAlarmHandsOffToTheOverlayAndBlinks)
{
    launchFlip();
    const int first = addOneTimeAlarm(QTime(6, 0));
    const int second = addOneTimeAlarm(QTime(6, 1));
    flip()->updateNextAlarmFireDate();
    AlarmsManager& am = AlarmsManager::sharedInstance();
    am.fireAlarm(am.getAlarmWithID(first));
    EXPECT_EQ(overlay()->alarmID(), first);
    EXPECT_EQ(overlay()->view()->parentWidget(), root()->view());
    EXPECT_TRUE(flip()->timerBlinkAlarmIcon().isActive());
    // Blink: fade to 0.1 at once from full strength, back to 1.0 next step.
    EXPECT_DOUBLE_EQ(flip()->imgViewAlarm()->alpha(), 0.1);
    flip()->timerBlinkAlarmIcon_Fired();
    EXPECT_DOUBLE_EQ(flip()->imgViewAlarm()->alpha(), 1.0);
    flip()->timerBlinkAlarmIcon_Fired();
    EXPECT_DOUBLE_EQ(flip()->imgViewAlarm()->alpha(), 0.1);
    // Between the thresholds a step does nothing.
    flip()->imgViewAlarm()->setAlpha(0.5);
    flip()->timerBlinkAlarmIcon_Fired();
    EXPECT_DOUBLE_EQ(flip()->imgViewAlarm()->alpha(), 0.5);

    // A second alarm stops the first and takes the overlay.
    am.fireAlarm(am.getAlarmWithID(second));
    EXPECT_EQ(overlay()->alarmID(), second);
    EXPECT_FALSE(alarmValue(first, "IsEnabled").toBool());
    EXPECT_TRUE(alarmValue(second, "IsEnabled").toBool());

    // Stop: the blink ends and the icon shows whether an alarm is left.
    QTest::mouseClick(overlay()->btnStopAlarm(), Qt::LeftButton, Qt::NoModifier, overlay()->btnStopAlarm()->rect().center());
    EXPECT_FALSE(flip()->timerBlinkAlarmIcon().isActive());
    EXPECT_FALSE(alarmValue(second, "IsEnabled").toBool());
    EXPECT_DOUBLE_EQ(flip()->imgViewAlarm()->alpha(), 0.1);
}

// Both snooze paths end the blink, and the snoozed alarm keeps the icon at full strength. The loop
// fires the same alarm again after its first snooze.
TEST_F(Faces2Test, SnoozeAndAutoSnoozeEndTheBlink)
{
    launchFlip();
    const int id = addOneTimeAlarm(QTime(6, 0));
    for (const char* outcome : {"snooze", "auto"}) {
        flip()->fireAlarmWithID(id);
        EXPECT_TRUE(flip()->timerBlinkAlarmIcon().isActive());
        if (QLatin1String(outcome) == QLatin1String("snooze"))
            flip()->didSnoozeAlarm(id);
        else
            flip()->didAutoSnoozeAlarm(id);
        // The overlay is closed without animation, so the checks below run at once.
        overlay()->removeFromSuperviewWithAnimation(false);
        EXPECT_FALSE(flip()->timerBlinkAlarmIcon().isActive()) << outcome;
        EXPECT_DOUBLE_EQ(flip()->imgViewAlarm()->alpha(), 1.0) << outcome; // the snoozed alarm is still ahead
    }
}

// A click on the info button posts its notification exactly once. The observer is removed before
// the receiver goes out of scope. The ad rotor key is then compared with a fixed value.
TEST_F(Faces2Test, InfoButtonPostsItsNotification)
{
    launchFlip();
    int posted = 0;
    QObject receiver;
    platform::NotificationCenter::defaultCenter().addObserver(&receiver, NOTIFICATION_CLOCK_INTO_BUTTON_PRESSED,
                                                              [&](const platform::Notification&) { ++posted; });
    QTest::mouseClick(flip()->btnInfo(), Qt::LeftButton, Qt::NoModifier, flip()->btnInfo()->rect().center());
    EXPECT_EQ(posted, 1);
    platform::NotificationCenter::defaultCenter().removeObserver(&receiver);
    EXPECT_EQ(flip()->adRotorApplicationKey(), QStringLiteral("5b0e47c9d13a8f62e7b49d0c2a6f8135"));
}

TEST_F(Faces2Test, FlipFaceDrawsLightDigitsOnDarkCards)
{
    launchFlip();
    QWidget* window = root()->view()->window();
    // The window is grabbed as RGB32, so each pixel can be read and turned to grey.
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    // The scale from points to pixels; a 640-pixel-wide grab gives 2, so the card at x 20 starts
    // at pixel 40.
    const double s = shot.width() / 320.0;
    auto brightIn = [&](const QRectF& r) {
        int n = 0;
        // Counts the pixels in a point rectangle whose grey level is above 200, as the light
        // digits are.
        for (int y = int(r.top() * s); y < int(r.bottom() * s); ++y)
            for (int x = int(r.left() * s); x < int(r.right() * s); ++x)
                n += qGray(shot.pixel(x, y)) > 200;
        return n;
    };
    // 9:05: a blank tens card, then 9, 0 and 5 in light grey.
    EXPECT_GT(brightIn(flip()->digitMM2()->frame()), 300);
    EXPECT_GT(brightIn(flip()->digitHH2()->frame()), 300);
    // The blank tens card has no light pixel at all.
    EXPECT_EQ(brightIn(QRectF(20, 190, 30, 100)), 0); // the blank card's left part
    // No hinge across the single hour digit; with two hour cards it is back.
    EXPECT_TRUE(flip()->imgViewFlipHandle()->isHidden());
    // Giving the tens card a digit and laying out the hours again brings the hinge back.
    flip()->digitHH1()->setText(QStringLiteral("1"));
    flip()->updateLayoutOfHourDigits();
    EXPECT_FALSE(flip()->imgViewFlipHandle()->isHidden());
    // The backdrop below the cards, from y 330 to 430, stays dark.
    EXPECT_EQ(brightIn(QRectF(0, 330, 320, 100)), 0); // the backdrop below
}
