#pragma once
#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>
#include <optional>

// The only road to the app's settings: one store row per key, string values.
// Every read goes to the store, so a write is seen at once everywhere.
class SettingsManager {
public:
    // The value of the first row with the key, or nothing.
    static std::optional<QString> getSettingForKey(const QString& key);
    // Sets the first row's value and saves. A key with no row is refused
    // (logged): nothing is inserted.
    static void updateSettingForKey(const QString& key, const QString& value);
    // One fetch; the value of the first row of each requested key, in order.
    // Keys without a row contribute nothing.
    static QStringList getSettingsForKeys(const QStringList& keys);

    // As getSettingForKey, but tells a failed fetch (error set, false) from a
    // key with no row (true, empty result).
    static bool lookupSettingForKey(const QString& key, std::optional<QString>* value, platform::Error* error);
};
