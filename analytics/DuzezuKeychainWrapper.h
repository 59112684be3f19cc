#pragma once
#include "platform/foundation/Keychain.h"

#include <QByteArray>
#include <QCborValue>
#include <QString>

#include <memory>
#include <optional>

// Small values kept as generic-password items under one service name.
// Objects are stored as keyed archives.
class DuzezuKeychainWrapper {
public:
    // Null for an empty identifier.
    static std::unique_ptr<DuzezuKeychainWrapper> keychainWrapperWithIdentifier(const QString& identifier);

    const QString& identifier() const { return identifier_; }

    platform::KeychainQuery setupSearchForKey(const QString& key) const;

    std::optional<QByteArray> dataForKey(const QString& key) const;
    std::optional<QString> stringForKey(const QString& key) const;
    // Null when absent or when the stored bytes are not an archive.
    std::optional<QCborValue> objectForKey(const QString& key) const;

    bool setData(const QByteArray& data, const QString& key);
    bool setString(const QString& value, const QString& key);
    bool setObject(const QCborValue& object, const QString& key);
    bool updateValueData(const QByteArray& data, const QString& key);
    void removeObjectForKey(const QString& key);

    // The prefix of every service name: the app's bundle identifier (its
    // organisation domain and name), empty when the app has none.
    static QString bundleIdentifier();

private:
    explicit DuzezuKeychainWrapper(QString identifier) : identifier_(std::move(identifier)) {}
    QString identifier_;
};
