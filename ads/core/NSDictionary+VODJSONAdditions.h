#pragma once
#include "platform/foundation/Error.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// The JSON text of the dictionary, or nullopt and the error (code 2,
// "Invalid JSON object.") when some value has no JSON form.
std::optional<QString> vod_JSONStringPretty(const QVariantMap& dictionary, bool pretty, platform::Error* error = nullptr);
