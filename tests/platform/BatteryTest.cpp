/*
 * Checks how SysfsBattery turns a folder laid out like the kernel's power-supply tree into a level
 * and a state, using a fresh temporary directory as that tree. The fixture's supply() and write()
 * build or change supply folders, and the tests then read the battery with no refresh call
 * between, so each reading must match the folder as it stands. Readings count only once
 * setMonitoringEnabled(true) has been called. The last test also routes the battery through
 * Battery::setShared and BatteryMonitor and counts what is logged.
 */
#include "platform/media/Battery.h"

#include "platform/foundation/Log.h"
#include "platform/media/BatteryMonitor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// A power-supply folder as the kernel lays it out.
class SysfsBatteryTest : public ::testing::Test {
protected:
    // Each empty argument leaves its file out, so a supply can lack capacity, status, scope or
    // present; the empty-bay case, for instance, writes only type, status "Unknown" and present
    // "0".
    void supply(const QString& name, const QByteArray& type, const QByteArray& capacity = {}, const QByteArray& status = {},
                const QByteArray& scope = {}, const QByteArray& present = {})
    {
        const QString d = dir.filePath(name);
        ASSERT_TRUE(QDir().mkpath(d));
        write(d + QStringLiteral("/type"), type);
        // A mains supply always gets online "1", so every Mains folder in these tests reads as
        // plugged in.
        if (type == "Mains")
            write(d + QStringLiteral("/online"), "1");
        if (!capacity.isEmpty())
            write(d + QStringLiteral("/capacity"), capacity);
        if (!status.isEmpty())
            write(d + QStringLiteral("/status"), status);
        if (!scope.isEmpty())
            write(d + QStringLiteral("/scope"), scope);
        if (!present.isEmpty())
            write(d + QStringLiteral("/present"), present);
    }
    // Truncates before writing, so rewriting an existing file such as BAT0/capacity replaces its
    // old value rather than appending to it.
    static void write(const QString& path, const QByteArray& line)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A trailing newline is added, as sysfs values end with one, so the reader must cope with
        // it.
        f.write(line + '\n');
    }
    QTemporaryDir dir;
};

TEST_F(SysfsBatteryTest, TheFirstBatteryIsReadAndFollowedAsSuppliesComeAndGo)
{
    SysfsBattery battery(dir.path());
    battery.setMonitoringEnabled(true);
    // With an empty folder the battery reports full and plugged in, not unknown.
    EXPECT_EQ(battery.batteryLevel(), 1.0f) << "a machine without a battery";
    EXPECT_EQ(battery.batteryState(), Battery::StateFull);

    supply(QStringLiteral("AC"), "Mains");
    supply(QStringLiteral("BAT1"), "Battery", "40", "Discharging");
    supply(QStringLiteral("BAT0"), "Battery", "55", "Charging");
    // BAT1 was made before BAT0, yet BAT0's 55 wins: the choice goes by folder name, not by order
    // of creation.
    EXPECT_FLOAT_EQ(battery.batteryLevel(), 0.55f) << "the first by name";
    EXPECT_EQ(battery.batteryState(), Battery::StateCharging);
    write(dir.filePath(QStringLiteral("BAT0/capacity")), "100");
    write(dir.filePath(QStringLiteral("BAT0/status")), "Full");
    EXPECT_FLOAT_EQ(battery.batteryLevel(), 1.0f);
    EXPECT_EQ(battery.batteryState(), Battery::StateFull);

    ASSERT_TRUE(QDir(dir.filePath(QStringLiteral("BAT0"))).removeRecursively());
    // Once BAT0 is gone, BAT1 (40, "Discharging") is read, and discharging maps to StateUnplugged.
    EXPECT_FLOAT_EQ(battery.batteryLevel(), 0.40f) << "the one left";
    EXPECT_EQ(battery.batteryState(), Battery::StateUnplugged);
    write(dir.filePath(QStringLiteral("BAT1/capacity")), "garbage");
    // A capacity that does not parse as a number gives -1.0, the same value as an unread battery.
    EXPECT_EQ(battery.batteryLevel(), -1.0f);
}

// What the clock sees on each kind of machine: one without a battery runs
// from the mains (plugged in and full); one with a battery reads it.
TEST_F(SysfsBatteryTest, MachinesWithoutABatteryRunFromTheMains)
{
    struct Supply {
        const char *name, *type, *capacity, *status, *scope, *present;
    };
    struct Case {
        const char* machine;
        bool noSupplyFolder;
        std::vector<Supply> supplies;
        float level;
        Battery::State state;
        const char* logged;
    } cases[] = {
        {"no power-supply folder at all", true, {}, 1.0f, Battery::StateFull, "running from the mains"},
        {"an empty power-supply folder", false, {}, 1.0f, Battery::StateFull, "running from the mains"},
        {"only the mains, online", false, {{"AC", "Mains", "", "", "", ""}}, 1.0f, Battery::StateFull, "running from the mains"},
        {"a desktop with a wireless mouse's battery", false,
         {{"AC", "Mains", "", "", "", ""}, {"hidpp_battery_0", "Battery", "30", "Discharging", "Device", ""}}, 1.0f,
         Battery::StateFull, "running from the mains"},
        {"a laptop with its battery bay empty", false,
         {{"AC", "Mains", "", "", "", ""}, {"BAT0", "Battery", "", "Unknown", "", "0"}}, 1.0f, Battery::StateFull,
         "running from the mains"},
        {"a battery discharging", false, {{"AC", "Mains", "", "", "", ""}, {"BAT0", "Battery", "40", "Discharging", "System", "1"}},
         0.40f, Battery::StateUnplugged, "BAT0"},
        {"a battery charging", false, {{"BAT0", "Battery", "55", "Charging", "", ""}}, 0.55f, Battery::StateCharging, "BAT0"},
        {"a battery full", false, {{"BAT0", "Battery", "100", "Full", "", ""}}, 1.0f, Battery::StateFull, "BAT0"},
        {"a battery held at a charge threshold", false, {{"BAT0", "Battery", "80", "Not charging", "", ""}}, 0.80f,
         Battery::StateUnplugged, "BAT0"},
        {"a battery that cannot tell", false, {{"BAT1", "Battery", "garbage", "Unknown", "", ""}}, -1.0f,
         Battery::StateUnknown, "BAT1"},
        {"a mouse's battery beside the laptop's", false,
         {{"BAT1", "Battery", "70", "Discharging", "", ""}, {"a_mouse", "Battery", "5", "Discharging", "Device", ""}}, 0.70f,
         Battery::StateUnplugged, "BAT1"},
    };
    // Each case gets its own empty tree, so no supply from one case is left over for the next.
    for (const Case& c : cases) {
        QTemporaryDir machine;
        // After the swap the fixture's dir is the new empty directory that supply() writes into;
        // the previous one, now held by machine, is deleted when this iteration ends.
        dir.swap(machine);
        for (const Supply& s : c.supplies)
            supply(QString::fromLatin1(s.name), s.type, s.capacity, s.status, s.scope, s.present);
        // "absent" is never created, so this case reads from a path that does not exist at all.
        SysfsBattery battery(c.noSupplyFolder ? dir.filePath(QStringLiteral("absent")) : dir.path());
        // Before monitoring is on, even a real battery reads as -1.0.
        EXPECT_EQ(battery.batteryLevel(), -1.0f) << c.machine << ": nothing is read while monitoring is off";
        battery.setMonitoringEnabled(true);
        EXPECT_FLOAT_EQ(battery.batteryLevel(), c.level) << c.machine;
        EXPECT_EQ(battery.batteryState(), c.state) << c.machine;
        // The description names either the chosen battery's folder or, with no usable battery,
        // says it runs from the mains; the scope "Device" and present "0" cases show that such
        // supplies are not picked as the battery.
        EXPECT_TRUE(battery.sourceDescription().contains(QLatin1String(c.logged)))
            << c.machine << ": " << battery.sourceDescription().toStdString();
    }
}

TEST_F(SysfsBatteryTest, TheMonitorSaysOnceAtStartWhereItsReadingsComeFrom)
{
    SysfsBattery battery(dir.path());
    // Installs this local battery as the shared one that BatteryMonitor reads; it is reset to null
    // before the battery goes out of scope.
    Battery::setShared(&battery);
    QStringList lines;
    // Only log lines starting with "Battery" are kept, so other output cannot change the count
    // checked below.
    const int sink = addConsoleSink([&lines](const QString& l) {
        if (l.startsWith(QLatin1String("Battery")))
            lines << l;
    });
    BatteryMonitor& monitor = BatteryMonitor::shared();
    // Monitoring is switched on, off and on again, yet exactly one line must be logged across all
    // three calls.
    monitor.setBatteryMonitoringEnabled(true);
    monitor.setBatteryMonitoringEnabled(false);
    monitor.setBatteryMonitoringEnabled(true);
    EXPECT_EQ(Battery::shared().batteryState(), Battery::StateFull);
    monitor.setBatteryMonitoringEnabled(false);
    removeConsoleSink(sink);
    Battery::setShared(nullptr);
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // The folder is empty, so the single line reports no battery under it and the mains fallback.
    EXPECT_EQ(lines[0], QStringLiteral("Battery: none under %1; running from the mains, reported as plugged in and full").arg(dir.path()));
}

} // namespace
