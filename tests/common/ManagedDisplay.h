#pragma once
// An X display of a test's own with a window manager on it, for what only
// happens on a managed desktop: its sizes, its focus, keys and clicks that
// come through the X server as a person's do.
#include "tests/common/PrivateX.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Set for the child copy of a test program that runs on such a display.
constexpr char kManagedChild[] = "ALARMCLOCK_TEST_MANAGED_DISPLAY";
// Its window manager's process, for a child that holds it still.
constexpr char kWindowManagerPid[] = "ALARMCLOCK_TEST_WINDOW_MANAGER_PID";
inline bool managedChild() { return !qEnvironmentVariableIsEmpty(kManagedChild); }

// An X server of its own (PrivateX), and openbox on it with keys of its
// own: Super+Up maximises and restores, Super+F is its full screen. Both end
// with the object. The server must not reset when its last client leaves: a
// probe that left as openbox connected had openbox refused.
class ManagedDisplay {
public:
    explicit ManagedDisplay(const QSize& screen) : x_(screen)
    {
        QFile rc(dir_.filePath(QStringLiteral("rc.xml")));
        if (!rc.open(QIODevice::WriteOnly) ||
            rc.write("<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><keyboard>"
                     "<keybind key=\"W-Up\"><action name=\"ToggleMaximize\"/></keybind>"
                     "<keybind key=\"W-f\"><action name=\"ToggleFullscreen\"/></keybind>"
                     "</keyboard></openbox_config>\n") < 0) {
            failure_ = QStringLiteral("cannot write %1").arg(rc.fileName());
            return;
        }
        rc.close();
        if (!x_.ok()) {
            failure_ = x_.failure();
            return;
        }
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("DISPLAY"), x_.display());
        openbox_.setProcessEnvironment(env_);
        openbox_.setProcessChannelMode(QProcess::MergedChannels);
        openbox_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), rc.fileName()});
        // Up once it names itself on the root window.
        const bool up = waitUntil([&] {
            if (openbox_.state() == QProcess::NotRunning)
                return true;
            QProcess xprop;
            xprop.setProcessEnvironment(env_);
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            return xprop.waitForFinished(kBusyMs) && xprop.readAllStandardOutput().contains("window id");
        }, kBusyMs);
        if (!up || openbox_.state() == QProcess::NotRunning)
            failure_ = QStringLiteral("openbox did not start: ") + openbox_.errorString() + QString::fromLocal8Bit(openbox_.readAll());
    }
    ~ManagedDisplay()
    {
        openbox_.terminate();
        if (!openbox_.waitForFinished(kBusyMs)) {
            openbox_.kill();
            openbox_.waitForFinished();
        }
    }
    const QString& failure() const { return failure_; }
    // For tools run on the display (DISPLAY set).
    const QProcessEnvironment& environment() const { return env_; }

    // Runs tests of this program (a filter) in a child on this display.
    void runChild(const QString& filter) const
    {
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QLatin1String(kManagedChild), QStringLiteral("1"));
        env.insert(QLatin1String(kWindowManagerPid), QString::number(openbox_.processId()));
        const ChildTest run = runChildTest(env, filter, 2 * kBusyMs);
        EXPECT_TRUE(run.endedWell) << qPrintable(run.output);
        EXPECT_FALSE(run.output.contains(QLatin1String("[  SKIPPED ]"))) << qPrintable(run.output);
        // A filter that matches nothing passes "0 tests": that is a failure.
        const QRegularExpressionMatch passed =
            QRegularExpression(QStringLiteral("\\[  PASSED  \\] (\\d+) test")).match(run.output);
        EXPECT_TRUE(passed.hasMatch() && passed.captured(1).toInt() > 0) << qPrintable(run.output);
    }

private:
    QTemporaryDir dir_;
    PrivateX x_;
    QProcess openbox_;
    QProcessEnvironment env_;
    QString failure_;
};

} // namespace testsupport
