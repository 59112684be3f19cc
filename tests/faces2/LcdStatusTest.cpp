/*
 * Drives the LCD face through the Faces2Test fixture. launch() starts the face with the given
 * settings, and the fixture's weather service records requests and holds the listener. Tests call
 * the face's timer slots and listener methods directly rather than waiting. Weather moves from a
 * fetching status, through location polling, to one request; the reply then fills the city,
 * temperature, description and icon labels. A single-shot timer sets a failure status only while
 * no reply is shown. Other tests cover the labels for each setting, the alarm and battery
 * indicators, and the promotion button's link.
 */
#include "Faces2Fixture.h"

#include "platform/foundation/UrlOpener.h"

namespace {

// Writes the three weather settings as stored strings; the test expects the face to read them
// again on each reply.
void setWeatherSettings(const char* show, const char* city, const char* unit)
{
    SettingsManager::updateSettingForKey(SETTING_WEATHER_SHOW_WEATHER, QLatin1String(show));
    SettingsManager::updateSettingForKey(SETTING_WEATHER_SHOW_CITY_NAME, QLatin1String(city));
    SettingsManager::updateSettingForKey(SETTING_WEATHER_CELCIUS_FAHRENHEIT, QLatin1String(unit));
}

} // namespace

TEST_F(Faces2Test, LcdWeatherCycleFromFetchingToTheReply)
{
    // With this location the first poll sends no request and the timer keeps running. With (-0.2,
    // 0) it sends one and the timer stops.
    weather.location = {0.05, 0.08};
    launch({{SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1")}, {SETTING_WEATHER_SHOW_CITY_NAME, QStringLiteral("1")},
            {SETTING_WEATHER_CELCIUS_FAHRENHEIT, QStringLiteral("CELCIUS")}});
    EXPECT_EQ(face()->lblWeatherStatus()->text(), QStringLiteral("FETCHING WEATHER INFO..."));
    EXPECT_TRUE(face()->timerLocation().isActive());
    EXPECT_TRUE(face()->timerWeatherUpdateFailed().isActive());
    // Calling the slot directly runs one poll without waiting for the timer.
    face()->locationTimer_Fired();
    EXPECT_TRUE(weather.requests.isEmpty());
    EXPECT_TRUE(face()->timerLocation().isActive());

    weather.location = {-0.2, 0};
    face()->locationTimer_Fired();
    EXPECT_FALSE(face()->timerLocation().isActive());
    ASSERT_EQ(weather.requests.size(), 1);
    EXPECT_DOUBLE_EQ(weather.requests[0].latitude, -0.2);
    // The face registered itself as the listener, so the reply below goes through that pointer.
    ASSERT_EQ(weather.listener, static_cast<FaceWeatherListener*>(face()));

    // Arguments are city, condition, Celsius and Fahrenheit values. The city label gets a trailing
    // space, and the description is upper-cased and given an icon.
    weather.listener->didUpdateWeatherAndCityInfo(reply(QStringLiteral("Paris"), QStringLiteral("Light rain"), QStringLiteral("12"),
                                                        QStringLiteral("54")));
    EXPECT_EQ(face()->lblCityName()->text(), QStringLiteral("Paris "));
    EXPECT_EQ(face()->lblWeather1()->text(), QStringLiteral("12\u00B0"));
    EXPECT_EQ(face()->lblWeatherDescription()->text(), QStringLiteral("LIGHT RAIN"));
    EXPECT_EQ(face()->lblWeatherIcon()->text(), QStringLiteral("\u2602"));
    EXPECT_EQ(face()->lblWeather2()->text(), QStringLiteral(" 14\u00B0"));
    EXPECT_EQ(face()->lblWeather3()->text(), QStringLiteral(" 9\u00B0"));
    EXPECT_TRUE(face()->lblWeatherStatus()->text().isEmpty());
    // A late failure check leaves a shown reply alone.
    face()->weatherUpdateFailed_Fired();
    EXPECT_TRUE(face()->lblWeatherStatus()->text().isEmpty());

    // Landscape: five blanks before the current temperature; back in
    // portrait they are trimmed off.
    face()->shouldAutorotateToInterfaceOrientation(3);
    face()->updateWeatherLabel();
    EXPECT_EQ(face()->lblWeather1()->text(), QStringLiteral("     12\u00B0"));
    face()->shouldAutorotateToInterfaceOrientation(1);
    EXPECT_EQ(face()->lblWeather1()->text(), QStringLiteral("12\u00B0"));
}

TEST_F(Faces2Test, LcdWeatherTextsPerSetting)
{
    // One row per setting combination: the inputs (city shown, unit, condition), then the label
    // texts expected.
    struct Case {
        const char* city;
        const char* unit;
        const char* condition;
        const char* cityLabel;
        const char* description;
        const char* current;
        const char* max;
        const char* icon;
    };
    // With the city hidden, the description moves into the city label. Fahrenheit shows the 54
    // value. A condition is matched after trimming and case-folding, so " partly cloudy\n" gives
    // CLOUDY. An unmatched condition leaves the description and icon empty. An unknown unit shows
    // Celsius.
    const Case cases[] = {
        {"1", "CELCIUS", "Light rain", "Paris ", "LIGHT RAIN", "12\u00B0", " 14\u00B0", "\u2602"},
        {"0", "CELCIUS", "Light rain", "LIGHT RAIN", "", "12\u00B0", " 14\u00B0", "\u2602"},
        {"1", "FAHRENHEIT", " partly cloudy\n", "Paris ", "CLOUDY", "54\u00B0", " 57\u00B0", "\u2741"},
        {"0", "FAHRENHEIT", "Volcanic ash", "", "", "54\u00B0", " 57\u00B0", ""},
        {"1", "KELVIN", "Light rain", "Paris ", "LIGHT RAIN", "12\u00B0", " 14\u00B0", "\u2602"}, // unknown unit: Celsius
    };
    launch();
    for (const Case& c : cases) {
        // Weather stays on for every row; only the city and unit settings change between replies.
        setWeatherSettings("1", c.city, c.unit);
        face()->didUpdateWeatherAndCityInfo(reply(QStringLiteral("Paris"), QString::fromUtf8(c.condition), QStringLiteral("12"),
                                                  QStringLiteral("54")));
        // Joins the row's inputs into the failure message, so a failing row can be told apart.
        const std::string label = std::string(c.city) + c.unit + c.condition;
        EXPECT_EQ(face()->lblCityName()->text(), QString::fromUtf8(c.cityLabel)) << label;
        EXPECT_EQ(face()->lblWeatherDescription()->text(), QString::fromUtf8(c.description)) << label;
        EXPECT_EQ(face()->lblWeather1()->text(), QString::fromUtf8(c.current)) << label;
        EXPECT_EQ(face()->lblWeather2()->text(), QString::fromUtf8(c.max)) << label;
        EXPECT_EQ(face()->lblWeatherIcon()->text(), QString::fromUtf8(c.icon)) << label;
    }
    // A record without a Celsius temperature changes no weather text; the
    // city still comes through.
    face()->didUpdateWeatherAndCityInfo(reply(QStringLiteral("Rome"), QStringLiteral("Light rain"), QString(), QStringLiteral("70")));
    // An empty Celsius value left 12° from the last row in place, while the city label still
    // became "Rome ".
    EXPECT_EQ(face()->lblWeather1()->text(), QStringLiteral("12\u00B0"));
    EXPECT_EQ(face()->lblCityName()->text(), QStringLiteral("Rome "));
}

TEST_F(Faces2Test, LcdWeatherFailsAfterTwelveSecondsWithoutAReply)
{
    launch({{SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1")}});
    // The failure check is a one-shot 12000 ms timer, started at launch when weather is shown.
    EXPECT_EQ(face()->timerWeatherUpdateFailed().interval(), 12000);
    EXPECT_TRUE(face()->timerWeatherUpdateFailed().isSingleShot());
    // Fired with no reply yet, the check sets the failure status.
    face()->weatherUpdateFailed_Fired();
    EXPECT_EQ(face()->lblWeatherStatus()->text(), QStringLiteral("WEATHER UPDATE FAILED..."));
    // A later reply still fills the labels and clears the status.
    face()->didUpdateWeatherAndCityInfo(reply(QStringLiteral("Paris"), QStringLiteral("Light rain"), QStringLiteral("12"), QString()));
    EXPECT_TRUE(face()->lblWeatherStatus()->text().isEmpty());
    EXPECT_EQ(face()->lblWeather1()->text(), QStringLiteral("12\u00B0"));
    // Hiding stops the poll and the check.
    face()->refreshWeatherCityInfo();
    face()->viewWillJustHide();
    EXPECT_FALSE(face()->timerLocation().isActive());
    EXPECT_FALSE(face()->timerWeatherUpdateFailed().isActive());
}

TEST_F(Faces2Test, LcdWeatherOffHidesAndEmptiesTheLabels)
{
    // With weather off, launch starts neither timer, and the five weather labels are hidden.
    launch({{SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("0")}});
    EXPECT_FALSE(face()->timerLocation().isActive());
    EXPECT_FALSE(face()->timerWeatherUpdateFailed().isActive());
    for (GlowLabel* l : {face()->lblWeatherIcon(), face()->lblWeatherDescription(), face()->lblWeather1(), face()->lblCityName(),
                         face()->lblWeatherStatus()})
        EXPECT_TRUE(l->isHidden());
    EXPECT_TRUE(face()->lblWeather1()->text().isEmpty());
}

TEST_F(Faces2Test, LcdNextAlarmAndBatteryTexts)
{
    // The LCD colour setting picks the tint. With the red one, the alarm indicator's first colour
    // component is expected to be 1.0.
    launch({{SETTING_CLOCK_LCD_COLOR, QStringLiteral("Red LCD")}});
    EXPECT_TRUE(face()->lblNextAlarmFireDate()->text().isEmpty());
    // With no alarm the indicator is dimmed to alpha 0.2. After a one-time alarm at 7:00 and
    // updateNextAlarmFireDate, alpha is 1.0 and the date label has text.
    EXPECT_DOUBLE_EQ(face()->imgViewAlarm()->backgroundColor().alpha(), 0.2);
    addOneTimeAlarm(QTime(7, 0));
    face()->updateNextAlarmFireDate();
    EXPECT_FALSE(face()->lblNextAlarmFireDate()->text().isEmpty());
    EXPECT_DOUBLE_EQ(face()->imgViewAlarm()->backgroundColor().alpha(), 1.0);
    EXPECT_DOUBLE_EQ(face()->imgViewAlarm()->backgroundColor().components()[0], 1.0); // red LCD

    // Passes the battery handler and the two views it is expected to change.
    expectBatteryGauge([&] { face()->batteryLevelDidChange(); }, face()->viewBatteryInternal(), face()->lblBattery());
}

TEST_F(Faces2Test, PromotionStaysHiddenAndItsLinkOpensTheStore)
{
    launch();
    EXPECT_TRUE(face()->viewAdsDisplay()->isHidden());
    EXPECT_TRUE(face()->btnLiteVersionIntro()->isHidden());
    QList<QUrl> opened;
    // Records each URL instead of opening it; returning true reports the open as done.
    platform::UrlOpener::setHandler([&](const QUrl& u) {
        opened << u;
        return true;
    });
    face()->btnLiteVersionIntro_Tapped();
    // view() is called on the flip face before its button handler is used.
    flip()->view();
    flip()->btnLiteVersionIntro_Tapped();
    // Clears the handler so later tests do not write into this test's list, which is destroyed at
    // the end of the test.
    platform::UrlOpener::setHandler({});
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));
    // Both faces must open the same https address.
    EXPECT_EQ(opened[0], opened[1]);
    EXPECT_EQ(face()->adRotorApplicationKey(), QStringLiteral("5b0e47c9d13a8f62e7b49d0c2a6f8135"));
}
