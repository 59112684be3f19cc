/*
 * Keeps the toolbar sign-in as one JSON-encoded keychain item under a fixed service and account.
 * Each read, store and clear runs under one process-wide mutex. Reading prefers the keychain. When
 * the keychain has nothing readable, a dictionary left in the user defaults is written to the
 * keychain, and it is removed from the defaults only if that write succeeds. Each instance takes a
 * snapshot of the stored value when it is constructed and then follows its own stores and clears.
 */
#include "ads/web/VODPublisherToolbarCredentials.h"

#include "platform/foundation/Keychain.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

platform::KeychainQuery itemQuery()
{
    // The service is the old user-defaults key and the account is fixed; the query carries no
    // data.
    return {VODPublisherToolbarCredentials::UserDefaultsKey, VODPublisherToolbarCredentials::KeychainAccount,
            std::nullopt};
}

// Replaces the item's data, or adds the item. Caller holds the lock.
bool writeItem(const QByteArray& data)
{
    platform::KeychainStore& store = platform::KeychainStore::shared();
    // Update first; only an ItemNotFound result leads to an add, and any other failure returns
    // false.
    const int updated = store.update(itemQuery(), data);
    if (updated == platform::KeychainStore::Success)
        return true;
    if (updated != platform::KeychainStore::ItemNotFound)
        return false;
    platform::KeychainItem item;
    item.service = VODPublisherToolbarCredentials::UserDefaultsKey;
    item.account = VODPublisherToolbarCredentials::KeychainAccount;
    item.data = data;
    // A new item is added with the "WhenUnlocked" accessibility.
    item.accessible = QStringLiteral("WhenUnlocked");
    return store.add(item) == platform::KeychainStore::Success;
}

std::optional<QVariantMap> readItem()
{
    QByteArray data;
    if (platform::KeychainStore::shared().copyMatching(itemQuery(), &data) != platform::KeychainStore::Success)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    // Data that is not a JSON object, an empty item included, counts as nothing stored.
    if (!doc.isObject()) {
        // Nothing of the item's content: it is a secret.
        platform::consoleLog(QStringLiteral("Publisher toolbar: the stored sign-in is unreadable and is ignored."));
        return std::nullopt;
    }
    return doc.object().toVariantMap();
}

} // namespace

std::mutex& VODPublisherToolbarCredentials::credentialsLock()
{
    // The lock is allocated once and never freed, so it outlives static destruction.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::optional<QVariantMap> VODPublisherToolbarCredentials::storedCredentials()
{
    std::lock_guard l(credentialsLock());
    if (std::optional<QVariantMap> stored = readItem())
        return stored;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const QVariant clear = defaults.objectForKey(UserDefaultsKey);
    // Only a map counts; anything else under the key is ignored and left where it is.
    if (clear.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap credentials = clear.toMap();
    // The clear copy goes only once the keychain holds it.
    if (writeItem(QJsonDocument(QJsonObject::fromVariantMap(credentials)).toJson(QJsonDocument::Compact))) {
        defaults.removeObjectForKey(UserDefaultsKey);
        defaults.synchronize();
    }
    // The migrated dictionary is returned even if the keychain write failed; the clear copy then
    // stays for the next read.
    return credentials;
}

bool VODPublisherToolbarCredentials::hasToolbarCredentials() { return storedCredentials().has_value(); }

VODPublisherToolbarCredentials::VODPublisherToolbarCredentials() : credentials_(storedCredentials()) {}

bool VODPublisherToolbarCredentials::storeCredentials(const QVariantMap& credentials)
{
    std::lock_guard l(credentialsLock());
    // The in-memory copy is updated before the write and whatever the write's result.
    credentials_ = credentials;
    const bool written = writeItem(QJsonDocument(QJsonObject::fromVariantMap(credentials)).toJson(QJsonDocument::Compact));
    if (!written)
        platform::consoleLog(QStringLiteral("Publisher toolbar: the sign-in could not be stored."));
    return written;
}

void VODPublisherToolbarCredentials::clearCredentials()
{
    std::lock_guard l(credentialsLock());
    // The removal's result is not checked; the defaults copy is removed too when it exists.
    platform::KeychainStore::shared().remove(itemQuery());
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    if (defaults.objectForKey(UserDefaultsKey).isValid()) {
        defaults.removeObjectForKey(UserDefaultsKey);
        defaults.synchronize();
    }
    credentials_.reset();
}
