#pragma once
// An X server of the test's own (the xvfb package's Xvfb), on a display
// number nobody else uses, for what only happens on a desktop's X screen.
#include "tests/common/TestSupport.h"

#include <QProcess>
#include <QSize>
#include <QString>

namespace testsupport {

class PrivateX {
public:
    explicit PrivateX(const QSize& screen = QSize(640, 600))
    {
        // It takes a display number nobody listens on and writes it once it
        // listens itself. It does not reset when its last client leaves:
        // one connecting meanwhile is refused. It has no GLX: the GL
        // driver's processor probe moves the server onto every core of the
        // machine in turn, whatever cores it was given, and on busy cores
        // that held its start past a minute. Nothing here draws with GL.
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-extension"), QStringLiteral("GLX")});
        if (!server_.waitForStarted(kBusyMs)) {
            failure_ = QStringLiteral("Xvfb could not be run: ") + server_.errorString();
            return;
        }
        QByteArray number;
        waitUntil([&] {
            number += server_.readAllStandardOutput();
            return number.contains('\n') || server_.state() == QProcess::NotRunning;
        }, kBusyMs);
        if (!number.contains('\n')) {
            failure_ = server_.state() == QProcess::NotRunning
                           ? QStringLiteral("Xvfb ended (status %1) without a display").arg(server_.exitCode())
                           : QStringLiteral("Xvfb gave no display in %1 s").arg(kBusyMs / 1000);
            failure_ += QStringLiteral("; it said: ") + QString::fromLocal8Bit(server_.readAllStandardError());
            return;
        }
        display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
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
    // What went wrong when there is no display.
    const QString& failure() const { return failure_; }
    qint64 processId() const { return server_.processId(); }

private:
    QProcess server_;
    QString display_;
    QString failure_;
};

} // namespace testsupport
