#pragma once
#include <QByteArray>
#include <QString>
#include <QVariant>

namespace platform {

// Property lists (XML and binary) through libplist. Dictionaries become
// QVariantMap, arrays QVariantList, dates QDateTime, data QByteArray.
class PropertyList {
public:
    // The decoded root, or an invalid QVariant with *error set.
    static QVariant fromData(const QByteArray& data, QString* error = nullptr);
    static QByteArray toXml(const QVariant& value);
    static QByteArray toBinary(const QVariant& value);
};

} // namespace platform
