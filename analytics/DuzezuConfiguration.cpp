/*
 * Reads each analytics deployment setting through platform::Config, with a built-in fallback, and
 * turns the raw text into a host name, an on/off flag or a timeout in seconds.
 */
#include "analytics/DuzezuConfiguration.h"

#include "platform/foundation/Config.h"

namespace {
// Surrounding whitespace is trimmed, so " 0 " still reads as 0 and a configured host keeps no
// stray spaces.
QString setting(const QString& name, const char* def) { return platform::Config::value(name, QLatin1String(def)).trimmed(); }
} // namespace

QString DuzezuConfiguration::dataServerHost() { return setting(DataHostName, "data.analytics.invalid"); }
QString DuzezuConfiguration::adServerHost() { return setting(AdHostName, "ads.analytics.invalid"); }
QString DuzezuConfiguration::adLogServerHost() { return setting(AdLogHostName, "adlog.analytics.invalid"); }
QString DuzezuConfiguration::appCloudHost() { return setting(AppCloudHostName, "appcloud.analytics.invalid"); }
QString DuzezuConfiguration::appCloudStagingHost()
{
    return setting(AppCloudStagingHostName, "appcloud-staging.analytics.invalid");
}

bool DuzezuConfiguration::secureTransport()
{
    const QString v = setting(SecureName, "1").toLower();
    return !(v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") ||
             v == QLatin1String("off"));
}

int DuzezuConfiguration::httpTimeoutSeconds()
{
    bool ok = false;
    const int t = setting(TimeoutName, "20").toInt(&ok);
    // A non-numeric, zero or negative value falls back to 20: "abc" fails toInt, and "-5" fails
    // the t > 0 test.
    return ok && t > 0 ? t : 20;
}
