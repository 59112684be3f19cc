#pragma once
#include "platform/foundation/Error.h"

#include <QString>
#include <QVariant>

#include <optional>

// The JSON value of the text; a bare string, number, boolean or null is
// accepted too. A parse failure gives nullopt and the error.
std::optional<QVariant> vod_decodedJSONObjectError(const QString& string, platform::Error* error = nullptr);
