#pragma once
#include "platform/foundation/Error.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// The JSON text of the dictionary, or nullopt and the error (code 2,
// "Invalid JSON object.") when some value has no JSON form.
std::optional<QString> vod_JSONStringPretty(const QVariantMap& dictionary, bool pretty, platform::Error* error = nullptr);

// The value's JSON text as a script expression: compact, with the two line
// separators JSON leaves bare escaped (a script line ends at them). Nothing
// when some value has no JSON form. What goes into a page's script comes
// through here, never through string pasting.
std::optional<QString> vod_JSONScriptLiteral(const QVariant& value);
