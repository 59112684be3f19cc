#pragma once
// An X server of the test's own (the xvfb package's Xvfb), on a display
// number nobody else uses, for what only happens on a desktop's X screen.
#include "tests/common/TestSupport.h"

#include <QProcess>
#include <QString>

namespace testsupport {

class PrivateX {
public:
    PrivateX()
    {
        // It writes the display it took once it listens. It does not reset
        // when its last client leaves: one connecting meanwhile is refused.
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("640x600x24")});
        if (!server_.waitForStarted(10000))
            return;
        waitUntil([&] { return server_.canReadLine() || server_.state() != QProcess::Running; }, 60000);
        const QByteArray number = server_.readLine().trimmed();
        if (!number.isEmpty())
            display_ = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~PrivateX()
    {
        server_.terminate();
        if (!server_.waitForFinished(10000)) {
            server_.kill();
            server_.waitForFinished(10000);
        }
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;

    bool ok() const { return !display_.isEmpty(); }
    // For DISPLAY.
    const QString& display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};

} // namespace testsupport
