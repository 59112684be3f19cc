/*
 * Checks what launching the app does to its store, its alerts and its services. Each test starts
 * with the fixture's launch(). newDelegate() followed by launch() again stands for a later launch
 * on the same store. rows() reads the store by SQL, so the checks see what was saved rather than
 * what is held in memory. Shared state such as user defaults, the URL handler and the location
 * detector's delegate is set through singletons, so tests that change it put it back.
 */
#include "EngineFixture.h"

#include "engine/AlarmsManager.h"
#include "engine/InterstitialAdManager.h"
#include "engine/LocalNotificationsScheduler.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"

#include "analytics/Duzezu.h"

#include "platform/media/Accelerometer.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/Window.h"

#include "Classes/ClockManagerViewController.h"

#include <gtest/gtest.h>

namespace {

// Listed in the order the first launch inserts them; kSeededValues matches it index by index.
const QStringList kSeededKeys = {
    SETTING_CLOCK_CURRENT_CLOCK_TYPE, SETTING_CLOCK_LCD_COLOR, SETTING_CLOCK_LCD_SHOW_SECONDS, SETTING_CLOCK_LCD_SHOW_WEEKDAY,
    SETTING_CLOCK_LCD_WEEK_BEGINS_ON, SETTING_CLOCK_LCD_24_HOUR_FORMAT, SETTING_CLOCK_LCD_SHOW_NEXT_ALARM,
    SETTING_CLOCK_LCD_VERTICAL_MODE, SETTING_CLOCK_FLIP_SHOW_DATE, SETTING_CLOCK_FLIP_24_HOUR_FORMAT,
    SETTING_CLOCK_FLIP_SHOW_NEXT_ALARM, SETTING_WEATHER_SHOW_WEATHER, SETTING_WEATHER_SHOW_CITY_NAME,
    SETTING_WEATHER_CELCIUS_FAHRENHEIT, SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS, SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS,
    SETTING_MISC_SHAKE_FUNCTION, SETTING_MISC_SLIDE_TO_DIM, SETTING_MISC_BACKGROUND_ALARMS_ON, SETTING_MISC_BATTERY_DISPLAY_ON,
    SETTING_APP_RUN_COUNT, SETTING_APP_REVIEW_LINK_OPENED, SETTING_BACKGROUND_ALARM_ALERT_SHOWN};

const QStringList kSeededValues = {
    "CLOCK_TYPE_LCD", "Cyan LCD", "1", "1", "Sun", "0", "1", "0", "1", "0", "1", "0", "0", "CELCIUS", "10", "-1",
    "SETTING_MISC_SHAKE_FUNCTION_TORCH", "1", "1", "1", "1", "0", "0"};

// Duzezu's shared state is reset before the fixture's own SetUp, so its session and key checks see
// only this test's launch.
class Launch : public EngineTest {
protected:
    void SetUp() override
    {
        Duzezu::resetSharedInstance();
        EngineTest::SetUp();
    }
};

TEST_F(Launch, FirstLaunchSeedsSettingsInOrderAndDefaultsAndAsksAboutWeather)
{
    launch();
    const auto settings = rows(QStringLiteral("SELECT Key, Value FROM Settings ORDER BY rowid"));
    // Exactly 23 rows read in rowid order, compared pair by pair against the two lists above.
    ASSERT_EQ(settings.size(), 23);
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(settings[i][0], kSeededKeys[i]) << i;
        EXPECT_EQ(settings[i][1], kSeededValues[i]) << i;
    }
    const auto defaults = rows(QStringLiteral(
        "SELECT Volume, ShouldVibrate, SnoozeMins, SoundFadeInMins, AutoSnoozeSecs, AutoSnoozeTotalTimes FROM DefaultAlarmSettings"));
    ASSERT_EQ(defaults.size(), 1);
    EXPECT_EQ(defaults[0], (QStringList{"0.8", "0", "10", "-1", "-1", "5"}));

    platform::AlertView* weather = alertWithTag(1);
    ASSERT_NE(weather, nullptr);
    EXPECT_EQ(weather->title(), QStringLiteral("Weather Information"));
    EXPECT_EQ(weather->buttonTitles(), (QStringList{"Cancel", "OK"}));
    EXPECT_EQ(delegate->totalAlertViewsCurrentlyDisplayed(), 1);
    // No rating prompt on a first launch.
    EXPECT_FALSE(delegate->isReviewPromptScheduled());
    // The weather question sits on the window's screen, over the clock.
    EXPECT_EQ(weather->parentWidget(), delegate->window()->screen());
}

// The second launch raises the count to 2. It neither inserts settings again nor adds a defaults
// row, and does not ask about the weather a second time.
TEST_F(Launch, LaterLaunchesCountWithoutDuplicatingRows)
{
    launch();
    newDelegate();
    launch();
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_APP_RUN_COUNT), QStringLiteral("2"));
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM Settings"))[0][0], QStringLiteral("23"));
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM DefaultAlarmSettings"))[0][0], QStringLiteral("1"));
    EXPECT_EQ(alertWithTag(1), nullptr);
}

// The stored count is the one before launch, which adds one. A stored 2 is the third launch and
// prompts; a stored 3 is the fourth and does not. An isThanks of "1" blocks the prompt, while "0"
// does not.
TEST_F(Launch, RatingPromptOnlyOnThirdFifthAndEighthLaunchUnlessDeclined)
{
    struct Case {
        int storedCount;
        QString isThanks;
        bool prompt;
    };
    const Case cases[] = {{2, "", true},  {4, "", true},   {7, "", true},  {1, "", false}, {3, "", false},
                          {5, "", false}, {8, "", false},  {20, "", false}, {2, "1", false}, {4, "0", true}};
    launch();
    for (const Case& c : cases) {
        SettingsManager::updateSettingForKey(SETTING_APP_RUN_COUNT, QString::number(c.storedCount));
        // An empty isThanks removes the key. synchronize() makes the new delegate read the value.
        platform::UserDefaults::standard().setObject(QStringLiteral("isThanks"), c.isThanks.isEmpty() ? QVariant() : QVariant(c.isThanks));
        platform::UserDefaults::standard().synchronize();
        newDelegate();
        launch();
        EXPECT_EQ(delegate->isReviewPromptScheduled(), c.prompt) << c.storedCount << " thanks=" << c.isThanks.toStdString();
    }
}

// The handler records URLs instead of opening them. A stored count of 2 makes this the third
// launch, so the prompt is scheduled and then shown at once.
TEST_F(Launch, RatingAnswersAreRememberedAndCloseThePromptForGood)
{
    QList<QUrl> opened;
    platform::UrlOpener::setHandler([&](const QUrl& u) {
        opened << u;
        return true;
    });
    launch();
    SettingsManager::updateSettingForKey(SETTING_APP_RUN_COUNT, QStringLiteral("2"));
    newDelegate();
    launch();
    delegate->fireReviewPromptNow();
    platform::AlertView* rate = alertWithTag(2);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->title(), QStringLiteral("Rate Us on Appstore"));
    EXPECT_EQ(rate->buttonTitles(), (QStringList{"Remind Me Later", "Rate Now", "No, Thanks"}));
    const int before = delegate->totalAlertViewsCurrentlyDisplayed();
    // Button 1, "Rate Now", closes the alert and marks the link as opened. It opens exactly one
    // https link.
    rate->dismissWithClickedButtonIndex(1);
    EXPECT_EQ(delegate->totalAlertViewsCurrentlyDisplayed(), before - 1);
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_APP_REVIEW_LINK_OPENED), QStringLiteral("1"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));
    // Once rated, the prompt never shows again.
    delegate->openReviewLink();
    EXPECT_EQ(alertWithTag(2), nullptr);

    // "No, Thanks" is kept in the user defaults.
    SettingsManager::updateSettingForKey(SETTING_APP_REVIEW_LINK_OPENED, QStringLiteral("0"));
    delegate->openReviewLink();
    alertWithTag(2)->dismissWithClickedButtonIndex(2);
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey(QStringLiteral("isThanks")), QStringLiteral("1"));
    // Cleared because the handler captures the local `opened`, which is gone once the test ends.
    platform::UrlOpener::setHandler(nullptr);
}

// One launch with a notification in its options, after a stale notification was scheduled a day
// ahead. The launch must register the three notification types and start the session. It must also
// set up defaults, the window and the accelerometer delegate, and pass the launching notification
// to the scheduler exactly once. It clears the stale one and ends active.
TEST_F(Launch, StepsRunInOrderAndReachTheirServices)
{
    platform::Application& app = platform::Application::shared();
    platform::LocalNotification stale;
    stale.fireDate = QDateTime::currentDateTime().addDays(1);
    stale.alertBody = QStringLiteral("stale");
    app.scheduleLocalNotification(stale);
    platform::LocalNotification launchedBy;
    launchedBy.alertBody = QStringLiteral("Wake up");
    const int receivedBefore = LocalNotificationsScheduler::sharedInstance().receivedCount();

    app.launch({{platform::Application::LaunchOptionsLocalNotificationKey, QVariant::fromValue(launchedBy)}});

    EXPECT_EQ(app.registeredNotificationTypes(),
              platform::Application::Badge | platform::Application::Sound | platform::Application::Alert);
    EXPECT_TRUE(Duzezu::startSessionCalled());
    EXPECT_EQ(Duzezu::apiKey(), QStringLiteral("QK8PP6UIZ7YR9NRPO7JB"));
    EXPECT_TRUE(InterstitialAdManager::sharedInstance().isFirstLaunch());
    ASSERT_NE(AlarmsManager::sharedInstance().defaultAlarmSettings(), nullptr);
    EXPECT_EQ(delegate->window()->rootViewController(), static_cast<QWidget*>(delegate->clockManagerViewController()->view()));
    EXPECT_TRUE(delegate->window()->isVisible());
    EXPECT_EQ(LocalNotificationsScheduler::sharedInstance().receivedCount(), receivedBefore + 1);
    EXPECT_TRUE(app.localNotifications().scheduledLocalNotifications().isEmpty());
    EXPECT_EQ(platform::Accelerometer::shared().delegate(), delegate.get());
    EXPECT_EQ(app.state(), platform::Application::State::Active);
}

// Stands in for a store from before these keys existed: two rows are deleted and one is given its
// own value.
TEST_F(Launch, SettingsAddedAfterFirstReleaseAreBackFilledButNeverOverwritten)
{
    launch();
    // An old store: two of the later keys missing, one present with its own value.
    auto* ctx = delegate->managedObjectContext();
    // std::nullopt fetches every Settings row, with no predicate.
    for (const auto& row : ctx->executeFetchRequest({DataModel::SettingsEntity, std::nullopt})) {
        const QString key = row->value(QStringLiteral("Key")).toString();
        if (key == SETTING_BACKGROUND_ALARM_ALERT_SHOWN || key == SETTING_MISC_SHAKE_FUNCTION)
            ctx->deleteObject(row);
        if (key == SETTING_MISC_BATTERY_DISPLAY_ON)
            row->setValue(QStringLiteral("Value"), QStringLiteral("0"));
    }
    delegate->saveContext();
    newDelegate();
    // The missing keys come back with their seeded values, but BATTERY_DISPLAY_ON keeps its "0"
    // rather than the seeded "1".
    launch();
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN), QStringLiteral("0"));
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_MISC_SHAKE_FUNCTION), SETTING_MISC_SHAKE_FUNCTION_TORCH);
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_MISC_BATTERY_DISPLAY_ON), QStringLiteral("0"));
    platform::Application::shared().terminate();
    // Read by SQL after terminate(), so 21 kept rows plus 2 back-filled ones must have reached the
    // store.
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM Settings"))[0][0], QStringLiteral("23"));
}

TEST_F(Launch, UnreadableSettingsAreNotMistakenForAFirstLaunch)
{
    launch();
    newDelegate();
    // The context is opened before the table is renamed, so the failure comes at the fetch rather
    // than at opening.
    delegate->managedObjectContext();
    // The table disappears under the app: the fetch fails.
    {
        // A separately named connection leaves the app's own connection untouched. It is removed
        // only after the block, once `db` is destroyed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("vandal"));
        db.setDatabaseName(storePath());
        db.open();
        QSqlQuery(db).exec(QStringLiteral("ALTER TABLE Settings RENAME TO Gone"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("vandal"));
    testsupport::ConsoleCapture console;
    // A failed fetch must not be taken as an empty store. There are no seeded rows to save, no
    // weather question, and a console line instead.
    delegate->initDatabase();
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_EQ(alertWithTag(1), nullptr);
    EXPECT_TRUE(console.contains(QStringLiteral("launch not counted")));
}

// The row is edited without saving. entering the background has to save it even though background
// alarms are off, and schedule no notifications.
TEST_F(Launch, EnteringTheBackgroundSavesEvenWithBackgroundAlarmsOff)
{
    launch();
    SettingsManager::updateSettingForKey(SETTING_MISC_BACKGROUND_ALARMS_ON, QStringLiteral("0"));
    auto row = delegate->managedObjectContext()->executeFetchRequest(
        {DataModel::SettingsEntity, platform::Predicate{QStringLiteral("Key"), SETTING_CLOCK_LCD_COLOR}}).first();
    row->setValue(QStringLiteral("Value"), QStringLiteral("Red LCD"));
    platform::Application::shared().enterBackground();
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_EQ(rows(QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_CLOCK_LCD_COLOR'"))[0][0], QStringLiteral("Red LCD"));
    EXPECT_TRUE(platform::Application::shared().localNotifications().scheduledLocalNotifications().isEmpty());
}

TEST_F(Launch, WeatherQuestionAndLocationAnswers)
{
    launch();
    // Button 0, "Cancel", turns weather and city name off and does not hand the location detector
    // to the delegate.
    alertWithTag(1)->dismissWithClickedButtonIndex(0);
    EXPECT_EQ(delegate->totalAlertViewsCurrentlyDisplayed(), 0);
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_WEATHER_SHOW_WEATHER), QStringLiteral("0"));
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_WEATHER_SHOW_CITY_NAME), QStringLiteral("0"));
    EXPECT_NE(LocationServiceDetector::sharedInstance()->delegate(), delegate.get());

    delegate->wasLocationServiceGranted(true);
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_WEATHER_SHOW_WEATHER), QStringLiteral("1"));
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_WEATHER_SHOW_CITY_NAME), QStringLiteral("1"));

    // A refusal shows one alert, tag 0, with a single OK button.
    delegate->wasLocationServiceGranted(false);
    platform::AlertView* denied = alertWithTag(0);
    ASSERT_NE(denied, nullptr);
    EXPECT_EQ(denied->title(), QStringLiteral("Enable Location Service for Alarm Clock Zelk"));
    EXPECT_EQ(denied->buttonTitles(), QStringList{"OK"});
    EXPECT_EQ(delegate->totalAlertViewsCurrentlyDisplayed(), 1);
}

TEST_F(Launch, WeatherOkStartsTheLocationProbe)
{
    launch();
    alertWithTag(1)->dismissWithClickedButtonIndex(1);
    EXPECT_EQ(LocationServiceDetector::sharedInstance()->delegate(), delegate.get());
    // Cleared so the shared detector does not point at a delegate that the next test replaces.
    LocationServiceDetector::sharedInstance()->setDelegate(nullptr);
}

} // namespace
