#pragma once
#include "ads/core/VODRequest.h"

#include <QString>

// The SDK's own version, as the ad server and the mediation pings see it.
struct VODRequestVersion {
    static constexpr int kMajor = kVODSDKMajorVersion;
    static constexpr int kMinor = kVODSDKMinorVersion;
    static constexpr int kPatch = kVODSDKPatchVersion;
    static const char* const kPreReleaseIdentifiers; // "rc.1"
    static const char* const kBuildMetadata;         // "5705"

    // "-rc.1", or "" when there is no pre-release.
    static QString sdkVersionIdentifiers();
    // "+5705", or "" when there is no build metadata.
    static QString sdkVersionMetadata();
    // "vure-sdk-i-v6.12.0-rc.1+5705", made once.
    static const QString& extendedSDKVersionNumber();
};
