/*
 * Escapes through QUrl::toPercentEncoding, whose ASCII result fits Latin-1.
 */
#include "platform/foundation/PercentEncoding.h"

#include <QUrl>

namespace platform {

QString percentEscapedQueryValue(const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

} // namespace platform
