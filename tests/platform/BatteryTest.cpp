#include "platform/media/Battery.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// A power-supply folder as the kernel lays it out.
class SysfsBatteryTest : public ::testing::Test {
protected:
    void supply(const QString& name, const QByteArray& type, const QByteArray& capacity = {}, const QByteArray& status = {})
    {
        const QString d = dir.filePath(name);
        ASSERT_TRUE(QDir().mkpath(d));
        write(d + QStringLiteral("/type"), type);
        if (!capacity.isEmpty())
            write(d + QStringLiteral("/capacity"), capacity);
        if (!status.isEmpty())
            write(d + QStringLiteral("/status"), status);
    }
    static void write(const QString& path, const QByteArray& line)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(line + '\n');
    }
    QTemporaryDir dir;
};

TEST_F(SysfsBatteryTest, TheFirstBatteryIsReadAndFollowedAsSuppliesComeAndGo)
{
    SysfsBattery battery(dir.path());
    battery.setMonitoringEnabled(true);
    EXPECT_EQ(battery.batteryLevel(), -1.0f) << "a machine without a battery";
    EXPECT_EQ(battery.batteryState(), Battery::StateUnknown);

    supply(QStringLiteral("AC"), "Mains");
    supply(QStringLiteral("BAT1"), "Battery", "40", "Discharging");
    supply(QStringLiteral("BAT0"), "Battery", "55", "Charging");
    EXPECT_FLOAT_EQ(battery.batteryLevel(), 0.55f) << "the first by name";
    EXPECT_EQ(battery.batteryState(), Battery::StateCharging);
    write(dir.filePath(QStringLiteral("BAT0/capacity")), "100");
    write(dir.filePath(QStringLiteral("BAT0/status")), "Full");
    EXPECT_FLOAT_EQ(battery.batteryLevel(), 1.0f);
    EXPECT_EQ(battery.batteryState(), Battery::StateFull);

    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("BAT0"))).removeRecursively());
    EXPECT_FLOAT_EQ(battery.batteryLevel(), 0.40f) << "the one left";
    EXPECT_EQ(battery.batteryState(), Battery::StateUnplugged);
    write(dir.filePath(QStringLiteral("BAT1/capacity")), "garbage");
    EXPECT_EQ(battery.batteryLevel(), -1.0f);
}

} // namespace
