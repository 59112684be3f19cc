/*
 * Builds the SDK version text from the constants. The pre-release and build parts get their '-' or
 * '+' only when they are non-empty, and the full string is formatted once and kept.
 */
#include "ads/core/VODSDKVersion.h"

const char* const VODRequestVersion::kPreReleaseIdentifiers = "rc.1";
const char* const VODRequestVersion::kBuildMetadata = "5705";

QString VODRequestVersion::sdkVersionIdentifiers()
{
    const QString ids = QString::fromLatin1(kPreReleaseIdentifiers);
    return ids.isEmpty() ? QString() : QStringLiteral("-%1").arg(ids);
}

QString VODRequestVersion::sdkVersionMetadata()
{
    const QString meta = QString::fromLatin1(kBuildMetadata);
    return meta.isEmpty() ? QString() : QStringLiteral("+%1").arg(meta);
}

const QString& VODRequestVersion::extendedSDKVersionNumber()
{
    // The two-argument arg fills %4 and %5 in one pass, so text in those parts is never read as a
    // placeholder.
    static const QString version = QStringLiteral("vure-sdk-i-v%1.%2.%3%4%5")
                                       .arg(kMajor)
                                       .arg(kMinor)
                                       .arg(kPatch)
                                       .arg(sdkVersionIdentifiers(), sdkVersionMetadata());
    return version;
}
