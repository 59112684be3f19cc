#pragma once
// A D-Bus daemon of the test's own (the dbus package's dbus-daemon), so a
// test can stand in for a desktop service without touching the machine's
// buses (FakeNotifications.h is a notification service for it). Link
// Qt6::DBus to use it.
#include "tests/common/TestSupport.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QProcess>
#include <QStringList>

#include <memory>

#include <signal.h>

namespace testsupport {

class PrivateDBus {
public:
    // `connectionName` names the test's own connection to it. It listens at
    // the socket `path` when one is given (a plain path, as a temporary
    // folder's), else where the daemon chooses.
    explicit PrivateDBus(const QString& connectionName, const QString& path = QString()) : name_(connectionName)
    {
        QStringList arguments {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")};
        if (!path.isEmpty())
            arguments << QStringLiteral("--address=unix:path=") + path;
        daemon_.start(QStringLiteral("dbus-daemon"), arguments);
        if (!daemon_.waitForStarted(kBusyMs)) {
            failure_ = QStringLiteral("dbus-daemon could not be run: ") + daemon_.errorString();
            return;
        }
        waitUntil([&] { return daemon_.canReadLine() || daemon_.state() == QProcess::NotRunning; }, kBusyMs);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        if (address_.isEmpty()) {
            failure_ = daemon_.state() == QProcess::NotRunning
                           ? QStringLiteral("dbus-daemon ended (status %1) without an address").arg(daemon_.exitCode())
                           : QStringLiteral("dbus-daemon gave no address in %1 s").arg(kBusyMs / 1000);
            failure_ += QStringLiteral("; it said: ") + QString::fromLocal8Bit(daemon_.readAllStandardError());
            return;
        }
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_));
        if (!bus_->isConnected())
            failure_ = QStringLiteral("cannot connect to the test's dbus-daemon at %1: %2").arg(address_, bus_->lastError().message());
    }
    ~PrivateDBus()
    {
        setFrozen(false);
        bus_.reset();
        QDBusConnection::disconnectFromBus(name_);
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    PrivateDBus(const PrivateDBus&) = delete;
    PrivateDBus& operator=(const PrivateDBus&) = delete;

    bool ok() const { return bus_ && bus_->isConnected(); }
    // What went wrong when it is not.
    const QString& failure() const { return failure_; }
    // A hung bus: the daemon stops answering anything (SIGSTOP) until
    // thawed, every service on it with it.
    void setFrozen(bool frozen)
    {
        if (frozen == frozen_ || daemon_.processId() <= 0)
            return;
        frozen_ = frozen;
        ::kill(pid_t(daemon_.processId()), frozen ? SIGSTOP : SIGCONT);
    }
    const QString& address() const { return address_; }
    // The daemon's process, for a test that stops it (SIGSTOP) to stand for
    // a bus that does not answer; it continues it (SIGCONT) before the end.
    qint64 daemonPid() const { return daemon_.processId(); }
    // The test's own connection.
    QDBusConnection& bus() { return *bus_; }

private:
    QString name_;
    QProcess daemon_;
    QString address_;
    std::unique_ptr<QDBusConnection> bus_;
    QString failure_;
    bool frozen_ = false;
};

} // namespace testsupport
