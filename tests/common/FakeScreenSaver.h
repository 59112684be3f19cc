#pragma once
// A desktop's screen-saver service (org.freedesktop.ScreenSaver) for a
// private bus (PrivateDBus.h): it records the inhibitions asked of it and
// given back. The service's name is taken and given up apart from making
// it, as a desktop's service may start late or restart. Link Qt6::DBus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>

namespace testsupport {

class FakeScreenSaver : public QDBusVirtualObject {
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString Path = QStringLiteral("/org/freedesktop/ScreenSaver");

    explicit FakeScreenSaver(QDBusConnection bus) : bus_(bus) { ok_ = bus_.registerVirtualObject(Path, this); }
    ~FakeScreenSaver() override
    {
        bus_.unregisterService(Service);
        bus_.unregisterObject(Path);
    }
    bool ok() const { return ok_; }
    bool start() { return bus_.registerService(Service); }
    bool stop() { return bus_.unregisterService(Service); }

    // The cookies handed out, and those given back.
    QList<uint> inhibits() const
    {
        QMutexLocker l(&mutex_);
        return inhibits_;
    }
    QList<uint> releases() const
    {
        QMutexLocker l(&mutex_);
        return releases_;
    }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override
    {
        const QList<QVariant> args = m.arguments();
        if (m.member() == QLatin1String("Inhibit") && args.size() == 2) {
            uint cookie = 0;
            {
                QMutexLocker l(&mutex_);
                cookie = uint(100 + inhibits_.size());
                inhibits_ << cookie;
            }
            connection.send(m.createReply(QVariant::fromValue(cookie)));
            return true;
        }
        if (m.member() == QLatin1String("UnInhibit") && args.size() == 1) {
            {
                QMutexLocker l(&mutex_);
                releases_ << args.at(0).toUInt();
            }
            connection.send(m.createReply());
            return true;
        }
        return false;
    }
    QString introspect(const QString&) const override { return QString(); }

private:
    QDBusConnection bus_;
    bool ok_ = false;
    mutable QMutex mutex_;
    QList<uint> inhibits_;
    QList<uint> releases_;
};

} // namespace testsupport
