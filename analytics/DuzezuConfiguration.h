#pragma once
#include <QString>

// Where the analytics component talks to and how: deployment settings
// (platform::Config), so each comes from the command line
// (--set analytics_host=...), else the environment, else its default. The
// default hosts lie under the reserved ".invalid" name, which never
// resolves: a fresh install keeps its data until a server is configured.
//
//   setting name                   environment
//   analytics_host                 ALARMCLOCK_ANALYTICS_HOST
//   analytics_ad_host              ALARMCLOCK_ANALYTICS_AD_HOST
//   analytics_ad_log_host          ALARMCLOCK_ANALYTICS_AD_LOG_HOST
//   analytics_appcloud_host        ALARMCLOCK_ANALYTICS_APPCLOUD_HOST
//   analytics_appcloud_staging_host ALARMCLOCK_ANALYTICS_APPCLOUD_STAGING_HOST
//   analytics_secure (1/0)         ALARMCLOCK_ANALYTICS_SECURE
//   analytics_timeout (seconds)    ALARMCLOCK_ANALYTICS_TIMEOUT
//
// A host may carry a port ("127.0.0.1:8080").
class DuzezuConfiguration {
public:
    static inline const QString DataHostName = QStringLiteral("analytics_host");
    static inline const QString AdHostName = QStringLiteral("analytics_ad_host");
    static inline const QString AdLogHostName = QStringLiteral("analytics_ad_log_host");
    static inline const QString AppCloudHostName = QStringLiteral("analytics_appcloud_host");
    static inline const QString AppCloudStagingHostName = QStringLiteral("analytics_appcloud_staging_host");
    static inline const QString SecureName = QStringLiteral("analytics_secure");
    static inline const QString TimeoutName = QStringLiteral("analytics_timeout");

    static QString dataServerHost();
    static QString adServerHost();
    static QString adLogServerHost();
    static QString appCloudHost();
    static QString appCloudStagingHost();
    // On unless set to 0, false, no or off.
    static bool secureTransport();
    static int httpTimeoutSeconds(); // 20 unless set
};
