/*
 * Tests how settings are read and written through SettingsManager on a freshly initialised store,
 * and how shakes are detected, both by the plain AccelerationIsShaking check and by the delegate's
 * accelerometer handling, which posts a snooze or an off notification. The Settings fixture
 * initialises the database before each test. ShakeDetector builds on Settings: it counts the two
 * shake notifications on the default center and removes itself as an observer in TearDown. feed
 * sends the current sample and then adds each step to it, so every step is measured from the
 * sample before.
 */
#include "EngineFixture.h"

#include "engine/AppNotifications.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"

#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

namespace {

class Settings : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The tests rely on the rows this creates, such as the Cyan LCD colour, a run count of 1
        // and 23 Settings rows in all.
        delegate->initDatabase();
    }
};

TEST_F(Settings, FirstMatchingRowWinsAndUnknownKeysReadNothing)
{
    auto* ctx = delegate->managedObjectContext();
    // A second row for an existing key, saved with a different value: the read still returns the
    // first row's "Cyan LCD".
    auto dup = ctx->insertNewObject(DataModel::SettingsEntity);
    dup->setValue(QStringLiteral("Key"), SETTING_CLOCK_LCD_COLOR);
    dup->setValue(QStringLiteral("Value"), QStringLiteral("Red LCD"));
    delegate->saveContext();
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_CLOCK_LCD_COLOR), QStringLiteral("Cyan LCD"));
    EXPECT_EQ(SettingsManager::getSettingForKey(QStringLiteral("SETTING_NOT_A_KEY")), std::nullopt);
    // A key that is a SQL fragment is only ever a value.
    EXPECT_EQ(SettingsManager::getSettingForKey(QStringLiteral("x' OR '1'='1")), std::nullopt);
    // The duplicate was saved, and the reads must not leave any unsaved changes behind.
    EXPECT_FALSE(ctx->hasChanges());
}

TEST_F(Settings, UpdateSavesAtOnceAndNeverInserts)
{
    SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_SHOW_SECONDS, QStringLiteral("0"));
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_CLOCK_LCD_SHOW_SECONDS), QStringLiteral("0"));
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_EQ(rows(QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_CLOCK_LCD_SHOW_SECONDS'"))[0][0], QStringLiteral("0"));

    // An update for a key with no row adds nothing, so the count stays at the 23 rows seeded.
    SettingsManager::updateSettingForKey(QStringLiteral("SETTING_NEW"), QStringLiteral("1"));
    EXPECT_EQ(SettingsManager::getSettingForKey(QStringLiteral("SETTING_NEW")), std::nullopt);
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM Settings"))[0][0], QStringLiteral("23"));
}

TEST_F(Settings, ManyKeysAtOnceSkipMissingOnes)
{
    // Keys with no row are skipped and the values keep the order of the keys, so three keys give
    // two values here.
    EXPECT_EQ(SettingsManager::getSettingsForKeys({SETTING_CLOCK_LCD_COLOR, QStringLiteral("SETTING_NONE"), SETTING_APP_RUN_COUNT}),
              (QStringList{"Cyan LCD", "1"}));
}

TEST(Shake, AtLeastTwoAxesMustChangeByMoreThanTheThreshold)
{
    struct Case {
        double dx, dy, dz, threshold;
        bool shaking;
    };
    // {1.7,1.7,1.7} is false because a change must be larger than the threshold, not equal to it.
    // {3,0,0} is false because only one axis moves. {-2,-2,0} is true because a fall counts as a
    // change too.
    const Case cases[] = {
        {2.0, 2.0, 0.0, 1.7, true},  {1.7, 1.7, 1.7, 1.7, false}, {1.71, 0.0, 1.71, 1.7, true},
        {0.0, 1.8, 1.8, 1.7, true},  {3.0, 0.0, 0.0, 1.7, false}, {-2.0, -2.0, 0.0, 1.7, true},
        {0.1, 0.1, 0.5, 0.2, false}, {0.3, 0.1, 0.3, 0.2, true},
    };
    for (const Case& c : cases) {
        const platform::Acceleration a{0.0, 0.0, 0.0};
        const platform::Acceleration b{a.x + c.dx, a.y + c.dy, a.z + c.dz};
        EXPECT_EQ(AccelerationIsShaking(a, b, c.threshold), c.shaking) << c.dx << "," << c.dy << "," << c.dz;
    }
}

class ShakeDetector : public Settings {
protected:
    void SetUp() override
    {
        Settings::SetUp();
        auto& c = platform::NotificationCenter::defaultCenter();
        c.addObserver(this, NOTIFICATION_SHAKE_FUNCTION_ALARM_SNOOZE, [this](const platform::Notification&) { ++snoozes; });
        c.addObserver(this, NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF, [this](const platform::Notification&) { ++offs; });
    }
    void TearDown() override
    {
        // Removes the observers before the fixture is destroyed, so later posts never reach the
        // counters of a test that has ended.
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        Settings::TearDown();
    }
    // Each step is a change from the previous sample.
    void feed(std::initializer_list<std::array<double, 3>> steps)
    {
        // Sends the starting sample unchanged, so the first step is measured from it.
        delegate->accelerometerDidAccelerate(platform::Accelerometer::shared(), s);
        for (const auto& d : steps) {
            s = {s.x + d[0], s.y + d[1], s.z + d[2]};
            delegate->accelerometerDidAccelerate(platform::Accelerometer::shared(), s);
        }
    }
    platform::Acceleration s{0, 0, 0};
    int snoozes = 0, offs = 0;
};

TEST_F(ShakeDetector, ActsOnceThenRearmsOnlyAfterCalm)
{
    SettingsManager::updateSettingForKey(SETTING_MISC_SHAKE_FUNCTION, SETTING_MISC_SHAKE_FUNCTION_ALARM_SNOOZE);
    feed({{2.0, 2.0, 0.0}, {1.0, 1.0, 0.0}, {2.0, 2.0, 0.0}});
    EXPECT_EQ(snoozes, 1) << "excited: later shakes do nothing";
    EXPECT_TRUE(delegate->histeresisExcited());
    // A small step clears the excited state, so the next large shake snoozes again.
    feed({{0.1, 0.1, 0.5}});
    EXPECT_FALSE(delegate->histeresisExcited());
    feed({{0.0, 0.0, 0.0}, {2.0, 2.0, 0.0}});
    EXPECT_EQ(snoozes, 2);
}

TEST_F(ShakeDetector, FunctionIsComparedWithoutRegardToCase)
{
    struct Case {
        QString value;
        int snoozes, offs;
    };
    const Case cases[] = {
        {QStringLiteral("setting_misc_shake_function_alarm_off"), 0, 1},
        {SETTING_MISC_SHAKE_FUNCTION_ALARM_SNOOZE, 1, 0},
        {SETTING_MISC_SHAKE_FUNCTION_NONE, 0, 0},
        {SETTING_MISC_SHAKE_FUNCTION_TORCH, 0, 0},
        {QStringLiteral("something else"), 0, 0},
    };
    for (const Case& c : cases) {
        // The counters are shared across the cases, so each case starts them from zero.
        snoozes = offs = 0;
        SettingsManager::updateSettingForKey(SETTING_MISC_SHAKE_FUNCTION, c.value);
        // Only the {2.5, 0, 2.5} step changes two axes, x and z, by more than 1.7, so each case
        // can act at most once.
        feed({{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {2.5, 0.0, 2.5}, {0.0, 0.0, 0.0}});
        EXPECT_EQ(snoozes, c.snoozes) << c.value.toStdString();
        EXPECT_EQ(offs, c.offs) << c.value.toStdString();
    }
}

} // namespace
