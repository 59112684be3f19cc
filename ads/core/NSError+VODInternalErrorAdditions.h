#pragma once
#include "platform/foundation/Error.h"

#include <QString>

inline const QString kVODPrivateErrorDomain = QStringLiteral("com.dudidi.ads.private");

// Failure-reason key of the error's user info (beside the description key).
inline const QString kVODLocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");

// An error in the domain; a description is stored as both description and
// failure reason, none leaves the user info empty.
platform::Error vod_errorWithDomain(const QString& domain, int code, const QString& description = QString());
platform::Error vod_errorWithCode(int code, const QString& description = QString());
// 1 "File could not be read.", 2 "Internal error.", 3 "Invalid argument.";
// null otherwise.
QString vod_localizedDescriptionForErrorCode(int code);
