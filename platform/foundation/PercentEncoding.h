#pragma once
#include <QString>

namespace platform {

// The UTF-8 of the text, percent-escaped for a URL query value: only the
// unreserved characters (letters, digits and "-._~") stay as they are.
QString percentEscapedQueryValue(const QString& text);

} // namespace platform
