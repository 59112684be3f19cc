#include "platform/media/DesktopNotifications.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/media/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <algorithm>

namespace platform {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kTestBus = QStringLiteral("desktop-notifications");
// A service that has not answered by then is taken not to show it.
constexpr int kAnswerMs = 25000;
DesktopNotifier* g_notifier = nullptr;

// Hearing a named sender waits on the bus daemon: done here, never on the
// main thread.
DispatchQueue& busQueue()
{
    static const std::shared_ptr<DispatchQueue> queue = DispatchQueue::createSerial(QStringLiteral("platform.desktop-notifications"));
    return *queue;
}
} // namespace

DesktopNotifications::DesktopNotifications() = default;
DesktopNotifications::~DesktopNotifications() = default;

DesktopNotifications& DesktopNotifications::desktop()
{
    static DesktopNotifications* desktop = new DesktopNotifications;
    return *desktop;
}

DesktopNotifier& DesktopNotifier::shared() { return g_notifier ? *g_notifier : DesktopNotifications::desktop(); }

void DesktopNotifier::setShared(DesktopNotifier* notifier) { g_notifier = notifier; }

QString DesktopNotifier::silentRingText(const QString& alarmName, const QString& reason)
{
    return QStringLiteral("%1 is ringing without sound: %2.")
        .arg(alarmName.isEmpty() ? QStringLiteral("An alarm") : QStringLiteral("\"%1\"").arg(alarmName), reason);
}

void DesktopNotifications::subscribe(QDBusConnection& bus, bool on)
{
    // No sender named: Qt would look its owner up, waiting on the bus. The
    // ids tell this process's notifications apart.
    const auto hook = [&](const char* name, const char* slot) {
        if (on)
            bus.connect(QString(), kPath, kService, QString::fromLatin1(name), this, slot);
        else
            bus.disconnect(QString(), kPath, kService, QString::fromLatin1(name), this, slot);
    };
    hook("ActionInvoked", SLOT(onActionInvoked(uint, QString)));
    hook("NotificationClosed", SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifications::useBus(const QString& address)
{
    if (bus_)
        subscribe(*bus_, false);
    bus_.reset();
    if (testBus_)
        QDBusConnection::disconnectFromBus(kTestBus);
    testBus_ = false;
    ++busGeneration_;
    busState_ = BusState::Unasked;
    notices_.clear();
    keyOfId_.clear();
    closedUnanswered_.clear();
    if (address.isEmpty())
        return;
    // Tests only: their own bus is up before they ask anything of it.
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, kTestBus));
    testBus_ = true;
    busState_ = bus_->isConnected() ? BusState::Up : BusState::Absent;
    if (busState_ == BusState::Up)
        subscribe(*bus_, true);
    else
        bus_.reset();
}

void DesktopNotifications::connectSessionBus()
{
    // Followed from then on: a bus set aside comes back once it answers.
    if (!followsSessionBus_) {
        followsSessionBus_ = true;
        SessionBus::onChange(this, [this] { sessionBusChanged(); });
    }
    busState_ = BusState::Connecting;
    sessionBusChanged();
}

void DesktopNotifications::sessionBusChanged()
{
    if (testBus_ || busState_ == BusState::Unasked || busState_ == BusState::Up)
        return;
    switch (SessionBus::state()) {
    case SessionBus::State::Asking:
        return;
    case SessionBus::State::None:
        busReady(busGeneration_, nullptr);
        return;
    case SessionBus::State::Up:
        // Shown meanwhile, a notification waits for the subscription.
        busState_ = BusState::Connecting;
        busQueue().async([this, generation = busGeneration_, bus = SessionBus::connection()]() mutable {
            subscribe(bus, true);
            DispatchQueue::main().async([this, generation, bus] { busReady(generation, &bus); });
        });
        return;
    }
}

void DesktopNotifications::busReady(quint64 generation, const QDBusConnection* bus)
{
    if (generation != busGeneration_) {
        // Tests switched to a bus of their own meanwhile.
        if (bus)
            busQueue().async([this, stale = *bus]() mutable { subscribe(stale, false); });
        return;
    }
    busState_ = bus ? BusState::Up : BusState::Absent;
    if (bus)
        bus_ = std::make_unique<QDBusConnection>(*bus);
    const QList<quint64> waiting = notices_.keys();
    for (const quint64 key : waiting) {
        const auto it = notices_.find(key);
        if (it == notices_.end() || it->sent)
            continue;
        if (bus_)
            send(key, *it);
        else
            notShown(key);
    }
}

bool DesktopNotifications::isAvailable() const { return busState_ != BusState::Absent; }

bool DesktopNotifications::show(const QString& appName, const QString& body, const QString& action, const QString& soundFile)
{
    return showUpdatable(appName, body, action, soundFile) != 0;
}

quint64 DesktopNotifications::showUpdatable(const QString& appName, const QString& body, const QString& action,
                                            const QString& soundFile, std::function<void()> notShown)
{
    if (busState_ == BusState::Unasked)
        connectSessionBus();
    if (busState_ == BusState::Absent)
        return 0;
    const quint64 key = nextKey_++;
    Notice& n = notices_[key];
    n.appName = appName;
    n.body = body;
    n.action = action;
    n.soundFile = soundFile;
    n.notShown = std::move(notShown);
    if (busState_ == BusState::Up)
        send(key, n);
    return key;
}

void DesktopNotifications::send(quint64 key, Notice& n)
{
    n.sent = true;
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("alarm"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));
    if (!n.soundFile.isEmpty())
        hints.insert(QStringLiteral("sound-file"), n.soundFile);
    // The platform plays the sound itself, through the audio player.
    hints.insert(QStringLiteral("suppress-sound"), true);
    QStringList actions;
    if (!n.action.isEmpty())
        actions << QStringLiteral("default") << n.action;
    // An id replaces that notification's text in place.
    m << n.appName << n.id << QString() << n.appName << n.body << actions << hints << qint32(-1);
    auto* call = new QDBusPendingCallWatcher(bus_->asyncCall(m, kAnswerMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* c) { answered(key, c); });
}

void DesktopNotifications::answered(quint64 key, QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    const auto it = notices_.find(key);
    if (it == notices_.end() || it->id != 0)
        return; // closed meanwhile, or the answer to a change of text
    if (reply.isError()) {
        consoleLog(QStringLiteral("The desktop did not show a notification: %1").arg(reply.error().message()));
        notShown(key);
        return;
    }
    it->id = reply.value();
    if (closedUnanswered_.remove(it->id)) {
        // Dismissed or expired before its answer was heard: gone, with
        // nothing left to close or change.
        notices_.erase(it);
        forgetClosesOnceAnswered();
        emit closed();
        return;
    }
    keyOfId_.insert(it->id, key);
    forgetClosesOnceAnswered();
    if (it->closeOnAnswer) {
        close(key);
    } else if (it->changed) {
        it->changed = false;
        it->body = it->changedBody;
        send(key, *it);
    }
}

bool DesktopNotifications::awaitsAnswer() const
{
    return std::any_of(notices_.cbegin(), notices_.cend(), [](const Notice& n) { return n.sent && n.id == 0; });
}

void DesktopNotifications::forgetClosesOnceAnswered()
{
    if (!awaitsAnswer())
        closedUnanswered_.clear();
}

void DesktopNotifications::notShown(quint64 key)
{
    const Notice n = notices_.take(key);
    forgetClosesOnceAnswered();
    emit closed();
    // Its owner, having closed it, is no longer told.
    if (n.notShown && !n.closeOnAnswer)
        n.notShown();
}

void DesktopNotifications::update(quint64 key, const QString& body)
{
    const auto it = notices_.find(key);
    if (it == notices_.end())
        return;
    if (it->id == 0) {
        // Shown first as it was, then changed in place with the answer's id.
        it->changed = true;
        it->changedBody = body;
        return;
    }
    it->body = body;
    send(key, *it);
}

void DesktopNotifications::close(quint64 key)
{
    const auto it = notices_.find(key);
    if (it == notices_.end())
        return;
    if (!it->sent) {
        notices_.erase(it);
        return;
    }
    if (it->id == 0) {
        it->closeOnAnswer = true;
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    m << it->id;
    // Followed to its answer: a process that ends waits for it, or the call
    // could go with the process.
    ++closeCalls_;
    auto* call = new QDBusPendingCallWatcher(bus_->asyncCall(m, kAnswerMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* c) {
        c->deleteLater();
        --closeCalls_;
        emit closeAnswered();
    });
    keyOfId_.remove(it->id);
    notices_.erase(it);
}

bool DesktopNotifications::isOpen(quint64 key) const
{
    const auto it = notices_.constFind(key);
    return it != notices_.cend() && !it->closeOnAnswer;
}

void DesktopNotifications::closeAll()
{
    const QList<quint64> keys = notices_.keys();
    for (const quint64 key : keys)
        close(key);
}

int DesktopNotifications::closingCount() const
{
    return closeCalls_ + int(std::count_if(notices_.cbegin(), notices_.cend(), [](const Notice& n) { return n.closeOnAnswer; }));
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    if (keyOfId_.contains(id))
        emit actionInvoked(actionKey);
}

void DesktopNotifications::onNotificationClosed(uint id, uint)
{
    const auto key = keyOfId_.find(id);
    if (key == keyOfId_.end()) {
        // Perhaps one of ours whose answer is still on its way; kept only
        // while one is.
        if (awaitsAnswer())
            closedUnanswered_.insert(id);
        return;
    }
    notices_.remove(*key);
    keyOfId_.erase(key);
    emit closed();
}

} // namespace platform
