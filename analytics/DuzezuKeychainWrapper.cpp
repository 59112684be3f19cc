/*
 * Stores small values as generic-password items in the platform keychain. Each wrapper uses one
 * service name, made from the app's bundle identifier plus a caller identifier, and each key
 * serves as both the account and the generic attribute. Strings are stored as UTF-8 and objects as
 * keyed archives. Writes add an item first and fall back to updating the existing one.
 */
#include "analytics/DuzezuKeychainWrapper.h"

#include "analytics/DuzezuUtil.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>

QString DuzezuKeychainWrapper::bundleIdentifier()
{
    const QString domain = QCoreApplication::organizationDomain();
    const QString name = QCoreApplication::applicationName();
    if (domain.isEmpty())
        return QString();
    // For example, domain "org.sample" and name "Viewer" give "org.sample.Viewer". A name without
    // a domain yields an empty string.
    return name.isEmpty() ? domain : domain + QLatin1Char('.') + name;
}

std::unique_ptr<DuzezuKeychainWrapper> DuzezuKeychainWrapper::keychainWrapperWithIdentifier(const QString& identifier)
{
    if (identifier.isEmpty())
        return nullptr;
    // Joined with no separator: bundle "org.sample.Viewer" and identifier "Tokens" give service
    // "org.sample.ViewerTokens". With no bundle identifier, the service is the identifier alone.
    return std::unique_ptr<DuzezuKeychainWrapper>(new DuzezuKeychainWrapper(bundleIdentifier() + identifier));
}

platform::KeychainQuery DuzezuKeychainWrapper::setupSearchForKey(const QString& key) const
{
    platform::KeychainQuery q;
    q.service = identifier_;
    // An empty key sets neither attribute, so the query matches on the service name only.
    if (!key.isEmpty()) {
        q.account = key.toUtf8();
        q.generic = key.toUtf8();
    }
    return q;
}

std::optional<QByteArray> DuzezuKeychainWrapper::dataForKey(const QString& key) const
{
    QByteArray out;
    // Any status other than Success, including a missing item, reads as absent.
    if (platform::KeychainStore::shared().copyMatching(setupSearchForKey(key), &out) != platform::KeychainStore::Success)
        return std::nullopt;
    return out;
}

std::optional<QString> DuzezuKeychainWrapper::stringForKey(const QString& key) const
{
    const auto d = dataForKey(key);
    if (!d)
        return std::nullopt;
    return QString::fromUtf8(*d);
}

std::optional<QCborValue> DuzezuKeychainWrapper::objectForKey(const QString& key) const
{
    const auto d = dataForKey(key);
    if (!d)
        return std::nullopt;
    auto r = platform::KeyedArchive::decode(*d);
    if (!r.ok()) {
        DZ_LOG1(QStringLiteral("Duzezu: keychain item [%1] is not a readable archive (%2)").arg(key, r.error));
        return std::nullopt;
    }
    return r.value;
}

bool DuzezuKeychainWrapper::setData(const QByteArray& data, const QString& key)
{
    if (key.isEmpty())
        return false;
    platform::KeychainItem item;
    item.service = identifier_;
    item.account = key.toUtf8();
    item.generic = key.toUtf8();
    item.data = data;
    item.accessible = QStringLiteral("WhenUnlocked");
    const int status = platform::KeychainStore::shared().add(item);
    if (status == platform::KeychainStore::Success)
        return true;
    // An item with this service and key already exists, so its data is replaced instead of added.
    if (status == platform::KeychainStore::DuplicateItem)
        return updateValueData(data, key);
    return false;
}

bool DuzezuKeychainWrapper::setString(const QString& value, const QString& key) { return setData(value.toUtf8(), key); }

bool DuzezuKeychainWrapper::setObject(const QCborValue& object, const QString& key)
{
    // Undefined or null objects are refused rather than archived, and so is an empty key.
    if (object.isUndefined() || object.isNull() || key.isEmpty())
        return false;
    return setData(platform::KeyedArchive::encode(object), key);
}

bool DuzezuKeychainWrapper::updateValueData(const QByteArray& data, const QString& key)
{
    return platform::KeychainStore::shared().update(setupSearchForKey(key), data) == platform::KeychainStore::Success;
}

void DuzezuKeychainWrapper::removeObjectForKey(const QString& key)
{
    platform::KeychainStore::shared().remove(setupSearchForKey(key));
}
