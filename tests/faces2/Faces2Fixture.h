#pragma once
#include "tests/faces/FacesFixture.h"

#include "Classes/FaceWeatherSource.h"
#include "Classes/FlipClockViewController.h"

#include <QList>

#include <functional>

// A weather source at the platform's edge: a settable fix, the requests
// the faces make, and the condition groups the faces are shown with.
class FakeWeatherSource : public FaceWeatherSource {
public:
    Coordinate location;
    QList<Coordinate> requests;
    FaceWeatherListener* listener = nullptr;

    Coordinate currentLocation() override { return location; }
    void setDelegate(FaceWeatherListener* l) override { listener = l; }
    FaceWeatherListener* delegate() const override { return listener; }
    void updateWeatherAndCityForLocation(double latitude, double longitude) override { requests.append({latitude, longitude}); }
    std::optional<std::pair<QString, QString>> getAbbreviatedWeatherConditionAndWeatherSymbol(const QString& condition) override
    {
        const QString c = condition.trimmed();
        if (c.compare(QLatin1String("Light rain"), Qt::CaseInsensitive) == 0)
            return std::make_pair(QStringLiteral("LIGHT RAIN"), QStringLiteral("\u2602"));
        if (c.compare(QLatin1String("Partly Cloudy"), Qt::CaseInsensitive) == 0)
            return std::make_pair(QStringLiteral("CLOUDY"), QStringLiteral("\u2741"));
        return std::nullopt;
    }
};

// The launched app with the flip face reset per test and a fake weather
// source installed.
class Faces2Test : public FacesTest {
protected:
    void SetUp() override
    {
        FlipClockViewController::resetSharedInstance();
        FacesTest::SetUp();
        FaceWeatherSource::setShared(&weather);
    }

    void TearDown() override
    {
        FacesTest::TearDown();
        FlipClockViewController::resetSharedInstance();
        AlarmStopSnoozeViewController::resetSharedInstance();
        FaceWeatherSource::setShared(nullptr);
    }

    // Launches with the flip face on screen and the given settings.
    void launchFlip(std::vector<std::pair<QString, QString>> settings = {}, bool tall = false)
    {
        settings.insert(settings.begin(), {SETTING_CLOCK_CURRENT_CLOCK_TYPE, CLOCK_TYPE_FLIP});
        launch(settings, tall);
        root()->viewWillAppear(false);
        testsupport::flushEvents();
    }

    static FlipClockViewController* flip() { return FlipClockViewController::sharedInstance(); }

    static FaceWeatherInfo reply(const QString& city, const QString& condition, const QString& c, const QString& f)
    {
        FaceWeatherInfo r;
        r.City = city;
        r.CurrentWeatherCondition = condition;
        r.CurrentWeatherConditionSymbol = QStringLiteral("dsf");
        r.CurrentTemperatureC = c;
        r.CurrentTemperatureF = f;
        r.TodayMaxTempC = QStringLiteral("14");
        r.TodayMaxTempF = QStringLiteral("57");
        r.TodayMinTempC = QStringLiteral("9");
        r.TodayMinTempF = QStringLiteral("48");
        return r;
    }

    // A face's battery gauge at the levels that matter: an unknown level
    // shows as 70 per cent, and per cents are cut, not rounded.
    void expectBatteryGauge(const std::function<void()>& refresh, platform::View* fill, platform::Label* text)
    {
        struct Case {
            float level;
            double width;
            const char* text;
        };
        for (const Case& c : {Case{-1.0f, 12.6, "70%"}, Case{0.5f, 9, "50%"}, Case{1.0f, 18, "100%"}, Case{0.999f, 17.982, "99%"}}) {
            battery.level = c.level;
            refresh();
            EXPECT_NEAR(fill->frame().width(), c.width, 1e-4) << c.level;
            EXPECT_EQ(text->text(), QLatin1String(c.text)) << c.level;
        }
    }

    FakeWeatherSource weather;
};
