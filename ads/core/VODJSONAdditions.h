#pragma once
#include "platform/Error.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The JSON value of the text; a bare string, number, boolean or null is
// accepted too. A parse failure gives nullopt and the error.
std::optional<QVariant> vod_decodedJSONObjectError(const QString& string, platform::Error* error = nullptr);

// The JSON text of the dictionary, or nullopt and the error (code 2,
// "Invalid JSON object.") when some value has no JSON form.
std::optional<QString> vod_JSONStringPretty(const QVariantMap& dictionary, bool pretty, platform::Error* error = nullptr);
