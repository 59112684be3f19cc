#pragma once
#include <QString>

// The publisher toolbar's sign-in, kept in the standard user defaults.
class VODPublisherToolbarCredentials {
public:
    static inline const QString UserDefaultsKey = QStringLiteral("DudidiAdsSDKToolbarCredentials");
    // A dictionary is stored under the key.
    static bool hasToolbarCredentials();
};
