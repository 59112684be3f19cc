#pragma once
#include "platform/foundation/Error.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace platform { struct Notification; }

inline const QString kDuzezuNetworkStatusChangedNotification = QStringLiteral("DuzezuNetworkStatusChangedNotification");

// Server addresses and the network state uploads depend on. Network
// status: 0 not reachable, 2 Wi-Fi or wire, 3 cellular.
class DuzezuNetworkUtil {
public:
    static DuzezuNetworkUtil& instance();

    static void setLastNetworkOperationError(const std::optional<platform::Error>& e);
    static std::optional<platform::Error> lastNetworkOperationError();
    static void setNetworkLikelyNotReachable();
    static bool isNetworkLikelyNotReachable();

    // Once per process: follows reachability changes from then on.
    static void initNetworkReachability();
    static void updateNetworkStatus(const platform::Notification& n);
    static bool isNetworkReachable();
    static int32_t networkStatus();
    // The object posted with the network-status notification.
    static const void* notificationObject();

    static void setServerURL(const QString& url);
    static QString serverURL();
    static void setAdServerUrl(const QString& url);
    static QString adServerUrl();
    static void setAdLogServerUrl(const QString& url);
    static QString adLogServerUrl();
    // On: https for the data, ad and ad-log servers; off: http.
    static void setSecureTransportEnabled(bool on);
    static void setAppCloudServerToStaging(bool staging);
    static QString appCloudServerUrl();

    // Maps a reachability status into the reachable flag and network status.
    static void applyReachabilityStatus(int32_t status);

    // Whether the platform reports real network information. Without it
    // (no backend, as in containers) the network counts as reachable with
    // an unknown medium (status 0) and reachability reports only announce.
    static bool networkInformationAvailable();
    static void setNetworkInformationAvailableForTesting(bool available);

    // Tests: forget everything and read the configuration again.
    static void resetSharedInstance();

private:
    DuzezuNetworkUtil() = default;
};
