#pragma once
// A desktop's notification service (org.freedesktop.Notifications) for a
// private bus (PrivateDBus.h): it records what it is asked, answers at once,
// when released, or never, and plays the person who clicks or dismisses a
// notification.
// It may live in a thread of its own (moveToThread), so that it is asked
// while the test's main thread is busy. Link Qt6::DBus to use it.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <functional>

namespace testsupport {

class FakeNotifications : public QDBusVirtualObject {
public:
    static inline const QString Service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString Path = QStringLiteral("/org/freedesktop/Notifications");

    enum class Answer { AtOnce, WhenReleased, Never };
    struct Notify {
        uint id = 0; // the one it answers (or would have)
        uint replacesId = 0;
        QString body;
        QStringList actions;
    };

    // Registers the service on the bus.
    explicit FakeNotifications(QDBusConnection bus, Answer answer = Answer::AtOnce) : bus_(bus), answer_(answer)
    {
        ok_ = bus_.registerVirtualObject(Path, this) && bus_.registerService(Service);
    }
    ~FakeNotifications() override
    {
        bus_.unregisterService(Service);
        bus_.unregisterObject(Path);
    }
    bool ok() const { return ok_; }

    // Called in the service's thread as each Notify arrives.
    void setOnNotify(std::function<void(const Notify&)> f)
    {
        QMutexLocker l(&mutex_);
        onNotify_ = std::move(f);
    }
    QList<Notify> notified() const
    {
        QMutexLocker l(&mutex_);
        return notified_;
    }
    QList<uint> closed() const
    {
        QMutexLocker l(&mutex_);
        return closed_;
    }
    // The latest Notify that showed this text; an empty one when none did.
    Notify withBody(const QString& body) const
    {
        QMutexLocker l(&mutex_);
        for (auto it = notified_.crbegin(); it != notified_.crend(); ++it)
            if (it->body == body)
                return *it;
        return {};
    }
    // Answers the calls held so far (Answer::WhenReleased).
    void release()
    {
        QList<QDBusMessage> held;
        {
            QMutexLocker l(&mutex_);
            held.swap(held_);
        }
        for (const QDBusMessage& reply : held)
            bus_.send(reply);
    }
    // The person dismisses the notification.
    void dismiss(uint id)
    {
        QDBusMessage m = QDBusMessage::createSignal(Path, Service, QStringLiteral("NotificationClosed"));
        m << id << uint(2); // dismissed by the user
        bus_.send(m);
    }
    // The person clicks the notification (actionKey "default") or one of its buttons.
    void invokeAction(uint id, const QString& actionKey)
    {
        QDBusMessage m = QDBusMessage::createSignal(Path, Service, QStringLiteral("ActionInvoked"));
        m << id << actionKey;
        bus_.send(m);
    }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override
    {
        const QList<QVariant> args = m.arguments();
        if (m.member() == QLatin1String("Notify") && args.size() == 8) {
            Notify n;
            n.replacesId = args.at(1).toUInt();
            n.body = args.at(4).toString();
            n.actions = args.at(5).toStringList();
            std::function<void(const Notify&)> onNotify;
            QDBusMessage reply;
            {
                QMutexLocker l(&mutex_);
                n.id = n.replacesId ? n.replacesId : ++lastId;
                notified_ << n;
                onNotify = onNotify_;
                reply = m.createReply(QVariant::fromValue(n.id));
                if (answer_ == Answer::WhenReleased)
                    held_ << reply;
            }
            if (onNotify)
                onNotify(n);
            if (answer_ == Answer::AtOnce)
                connection.send(reply);
            return true;
        }
        if (m.member() == QLatin1String("CloseNotification") && args.size() == 1) {
            const uint id = args.at(0).toUInt();
            {
                QMutexLocker l(&mutex_);
                closed_ << id;
            }
            connection.send(m.createReply());
            QDBusMessage closedSignal = QDBusMessage::createSignal(Path, Service, QStringLiteral("NotificationClosed"));
            closedSignal << id << uint(3); // closed by a call
            connection.send(closedSignal);
            return true;
        }
        if (m.member() == QLatin1String("GetCapabilities")) {
            connection.send(m.createReply(QStringList{QStringLiteral("body"), QStringLiteral("actions")}));
            return true;
        }
        return false;
    }
    QString introspect(const QString&) const override { return QString(); }

private:
    QDBusConnection bus_;
    Answer answer_;
    bool ok_ = false;
    mutable QMutex mutex_;
    // Ids never repeat in a test program, as a running service's do not:
    // a closing the previous test's service said, still on its way, must
    // not name the next test's notification.
    static inline std::atomic<uint> lastId = 0;
    QList<Notify> notified_;
    QList<uint> closed_;
    QList<QDBusMessage> held_;
    std::function<void(const Notify&)> onNotify_;
};

} // namespace testsupport
