/*
 * Tests FlashlightManager over FakeTorchDevice objects that all share one State with the fixture,
 * so a test sets the failure switches and reads the light modes and lock counts the manager
 * produced, while made counts how many devices the factory built. The shared instance exists only
 * when the device reports both a torch and a flash. Two further tests use the sysfs LED backend
 * through a temporary directory named by the leds_dir override. TearDown resets the singleton, the
 * factory and the overrides.
 */
#include "engine/FlashlightManager.h"

#include "platform/foundation/Config.h"
#include "platform/media/TorchDevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::FakeTorchDevice;
using platform::TorchDevice;

namespace {

class Torch : public ::testing::Test {
protected:
    void SetUp() override
    {
        TorchDevice::setFactory([this] {
            ++made;
            // Every device built gets the same state, so switches set by the test reach whichever
            // device the manager holds.
            return std::make_unique<FakeTorchDevice>(state);
        });
    }
    void TearDown() override
    {
        FlashlightManager::resetSharedInstance();
        TorchDevice::setFactory(nullptr);
        platform::Config::clearOverrides();
    }
    std::shared_ptr<FakeTorchDevice::State> state = std::make_shared<FakeTorchDevice::State>();
    int made = 0;
};

TEST_F(Torch, TogglesUnderALockAndRemembersTheLastState)
{
    FlashlightManager* torch = FlashlightManager::sharedInstance();
    ASSERT_NE(torch, nullptr);
    EXPECT_FALSE(torch->isFlashlightOn());

    // One toggle switches both the torch and the flash mode on.
    torch->toggleFlashlight();
    EXPECT_TRUE(torch->isFlashlightOn());
    EXPECT_EQ(state->torch, TorchDevice::On);
    EXPECT_EQ(state->flash, TorchDevice::On);
    torch->toggleFlashlight();
    EXPECT_FALSE(torch->isFlashlightOn());
    EXPECT_EQ(state->torch, TorchDevice::Off);

    // Off while off still goes through the device.
    torch->setFlashlight(false);
    // Three lock and unlock pairs, one per call, and no torch change made while unlocked: every
    // change happens inside a lock.
    EXPECT_EQ(state->locks, 3);
    EXPECT_EQ(state->unlocks, 3);
    EXPECT_EQ(state->torch, TorchDevice::Off);
    EXPECT_EQ(state->flash, TorchDevice::Off);
    EXPECT_EQ(state->torchChangesWhileUnlocked, 0);
    EXPECT_FALSE(state->locked);

    // A device that cannot be configured keeps its light and the state.
    state->lockFails = true;
    torch->toggleFlashlight();
    // With the lock failing, the toggle changes neither the light nor the reported state.
    EXPECT_FALSE(torch->isFlashlightOn());
    EXPECT_EQ(state->torch, TorchDevice::Off);
    state->lockFails = false;
    torch->toggleFlashlight();
    EXPECT_TRUE(torch->isFlashlightOn());
    EXPECT_EQ(FlashlightManager::sharedInstance(), torch);
    // One device for the whole test: the shared instance is built once and kept.
    EXPECT_EQ(made, 1);
}

TEST_F(Torch, NoInstanceWithoutBothTorchAndFlashAndEveryCallLooksAgain)
{
    struct Case {
        bool torch, flash;
    };
    // For each case lacking the torch or the flash, two calls both return null and build two
    // devices, so a failed check is not remembered; no lock is taken while probing.
    for (Case c : {Case{true, false}, Case{false, true}, Case{false, false}}) {
        state->hasTorch = c.torch;
        state->hasFlash = c.flash;
        const int before = made;
        EXPECT_EQ(FlashlightManager::sharedInstance(), nullptr);
        EXPECT_EQ(FlashlightManager::sharedInstance(), nullptr);
        EXPECT_EQ(made, before + 2);
    }
    EXPECT_EQ(state->locks, 0);
    state->hasTorch = state->hasFlash = true;
    // Once both are present, the next call gives an instance.
    EXPECT_NE(FlashlightManager::sharedInstance(), nullptr);
}

TEST(SysfsTorch, SwitchesTheFlashLedBrightness)
{
    QTemporaryDir leds;
    // Creates an LED directory with the given files; a failing ASSERT returns only from this
    // lambda.
    auto makeLed = [&](const QString& name, QMap<QString, QByteArray> files) {
        QDir(leds.path()).mkpath(name);
        for (auto it = files.begin(); it != files.end(); ++it) {
            QFile f(leds.filePath(name + QLatin1Char('/') + it.key()));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(it.value());
        }
    };
    makeLed(QStringLiteral("input3::capslock"), {{QStringLiteral("brightness"), "0\n"}});
    makeLed(QStringLiteral("white:torch"), {{QStringLiteral("brightness"), "0\n"}});
    platform::Config::setOverride(QStringLiteral("leds_dir"), leds.path());
    // A torch LED without a flash is not enough.
    EXPECT_EQ(FlashlightManager::sharedInstance(), nullptr);

    makeLed(QStringLiteral("white:flash"), {{QStringLiteral("brightness"), "0\n"},
                                            {QStringLiteral("max_brightness"), "255\n"},
                                            {QStringLiteral("flash_brightness"), "0\n"}});
    // The first flash or torch LED by name is the device.
    QDir(leds.path()).rename(QStringLiteral("white:torch"), QStringLiteral("zz-white:torch"));
    // Renaming the torch LED makes it sort after white:flash, so white:flash is the one switched.
    FlashlightManager* torch = FlashlightManager::sharedInstance();
    ASSERT_NE(torch, nullptr);
    auto brightness = [&] {
        QFile f(leds.filePath(QStringLiteral("white:flash/brightness")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("unreadable");
    };
    // On writes max_brightness, 255, to brightness; off writes 0.
    torch->toggleFlashlight();
    EXPECT_EQ(brightness(), "255");
    torch->toggleFlashlight();
    EXPECT_EQ(brightness(), "0");
    // No fixture here, so the test resets the singleton and the overrides itself.
    FlashlightManager::resetSharedInstance();
    platform::Config::clearOverrides();
}

TEST(SysfsTorch, NoLedsNoTorch)
{
    // An empty LED directory and a missing one both give no instance.
    QTemporaryDir empty;
    platform::Config::setOverride(QStringLiteral("leds_dir"), empty.path());
    EXPECT_EQ(FlashlightManager::sharedInstance(), nullptr);
    platform::Config::setOverride(QStringLiteral("leds_dir"), empty.filePath(QStringLiteral("missing")));
    EXPECT_EQ(FlashlightManager::sharedInstance(), nullptr);
    platform::Config::clearOverrides();
}

} // namespace
