#include "platform/foundation/SystemFacts.h"

#include "platform/foundation/UserDefaults.h"

#include <QLocale>
#include <QMutex>
#include <QNetworkInterface>
#include <QTimeZone>
#include <QUuid>

#include <atomic>

namespace platform {
namespace {
std::atomic<const SystemFacts*> g_facts{nullptr};
} // namespace

const SystemFacts& SystemFacts::shared()
{
    if (const SystemFacts* f = g_facts.load())
        return *f;
    static SystemFacts real;
    return real;
}

void SystemFacts::setShared(const SystemFacts* facts) { g_facts.store(facts); }

QString SystemFacts::localeIdentifier() const { return QLocale().name(); }

QString SystemFacts::timeZoneName() const { return QString::fromUtf8(QTimeZone::systemTimeZoneId()); }

QString SystemFacts::vendorIdentifier() const
{
    static QMutex mutex;
    QMutexLocker l(&mutex);
    UserDefaults& d = UserDefaults::standard();
    QString id = d.stringForKey(VendorIdentifierKey);
    if (QUuid::fromString(id).isNull()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        d.setObject(VendorIdentifierKey, id);
        d.synchronize();
    }
    return id;
}

QString SystemFacts::hardwareAddress(const QString& interfaceName) const
{
    const QNetworkInterface iface = QNetworkInterface::interfaceFromName(interfaceName);
    if (!iface.isValid() ||
        (iface.type() != QNetworkInterface::Ethernet && iface.type() != QNetworkInterface::Wifi))
        return QString();
    return iface.hardwareAddress().toUpper();
}

} // namespace platform
