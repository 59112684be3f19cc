/*
 * Builds the two text forms of an error: a user-facing message, taken from user info or made from
 * domain and code, and a debug line that also renders the user info, with nested maps and lists
 * included.
 */
#include "platform/foundation/Error.h"

#include <QStringList>

namespace platform {

QString Error::localizedDescription() const
{
    const QString d = userInfo.value(LocalizedDescriptionKey).toString();
    if (!d.isEmpty())
        return d;
    // This is the fallback when user info has no text. Domain "Net" with code 7 gives "(Net error
    // 7.)" at the end.
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(domain).arg(code);
}

QString describeVariant(const QVariant& v)
{
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        QStringList parts;
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            parts << QStringLiteral("%1=%2").arg(it.key(), describeVariant(it.value()));
        return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& e : v.toList())
            parts << describeVariant(e);
        return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    return v.toString();
}

QString Error::description() const
{
    // The two-argument arg fills %3 and %4 in one pass, so a percent sign inside the description
    // is never taken as a placeholder.
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\" UserInfo=%4")
        .arg(domain)
        .arg(code)
        .arg(localizedDescription(), describeVariant(userInfo));
}

} // namespace platform
