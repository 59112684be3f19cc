#pragma once
#include <QString>
#include <QVariantMap>

#include <mutex>
#include <optional>

// The publisher toolbar's sign-in. It is a secret: kept in the keychain
// file (owner-only), never in the user defaults, never logged. A clear copy
// an older version left in the user defaults moves into the keychain the
// first time it is read.
class VODPublisherToolbarCredentials {
public:
    // Where older versions kept it, and the keychain item's service.
    static inline const QString UserDefaultsKey = QStringLiteral("DudidiAdsSDKToolbarCredentials");
    static inline const QByteArray KeychainAccount = QByteArrayLiteral("credentials");

    // A dictionary is stored.
    static bool hasToolbarCredentials();
    // Serialises writes and removals of the stored dictionary.
    static std::mutex& credentialsLock();

    // A copy of the stored dictionary (none when nothing is stored).
    VODPublisherToolbarCredentials();

    std::optional<QVariantMap> credentials() const { return credentials_; }
    // Stores the dictionary; false when the keychain file could not be
    // written (the property holds it anyway, for this screen).
    bool storeCredentials(const QVariantMap& credentials);
    void clearCredentials();

    // The stored dictionary, moving an old clear copy into the keychain.
    static std::optional<QVariantMap> storedCredentials();

private:
    std::optional<QVariantMap> credentials_;
};
