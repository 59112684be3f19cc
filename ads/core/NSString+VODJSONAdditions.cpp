/*
 * Converts between JSON text and QVariant values. isJSONValue walks a variant recursively and
 * decides whether every part has a JSON form; both writers call it before encoding and return
 * nothing, or set an error, when it fails. The reader needs no such check; it wraps the input so a
 * bare scalar parses as a one-element array.
 */
#include "ads/core/NSDictionary+VODJSONAdditions.h"
#include "ads/core/NSString+VODJSONAdditions.h"
#include "ads/core/NSError+VODInternalErrorAdditions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace {
const QString kCocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");

// Invalid and null variants count as JSON null, and maps and lists pass only when every element
// does; any other type, such as a date or a byte array, is refused.
bool isJSONValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
        return true;
    case QMetaType::Double:
        // JSON has no NaN or infinity, so those doubles are refused.
        return std::isfinite(v.toDouble());
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            if (!isJSONValue(it.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        for (const QVariant& e : v.toList()) {
            if (!isJSONValue(e))
                return false;
        }
        return true;
    }
    case QMetaType::QStringList:
        return true;
    default:
        return false;
    }
}
} // namespace

std::optional<QVariant> vod_decodedJSONObjectError(const QString& string, platform::Error* error)
{
    // Top-level scalars are wrapped so the document parser accepts them.
    QJsonParseError parseError{};
    // The array wrapper lets a bare scalar parse; "" becomes an empty array and "1,2" a
    // two-element one, and the size check below rejects both.
    const QByteArray wrapped = "[" + string.toUtf8() + "\n]";
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        if (error) {
            // The error uses the Cocoa error domain with code 3840 and carries the parser's own
            // message when there is one.
            const QString why = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                             : QStringLiteral("not one JSON value");
            *error = platform::Error(kCocoaErrorDomain, 3840,
                                     {{platform::Error::LocalizedDescriptionKey,
                                       QStringLiteral("The data couldn't be read because it isn't in the correct format (%1).").arg(why)}});
        }
        return std::nullopt;
    }
    // Returns the single element, so "true" decodes to a bool variant.
    return doc.array().at(0).toVariant();
}

std::optional<QString> vod_JSONStringPretty(const QVariantMap& dictionary, bool pretty, platform::Error* error)
{
    // Validating first means a map holding, say, a NaN gives the private-domain error with code 2
    // and no text.
    if (!isJSONValue(QVariant(dictionary))) {
        if (error)
            *error = platform::Error(kVODPrivateErrorDomain, 2,
                                     {{platform::Error::LocalizedDescriptionKey, QStringLiteral("Invalid JSON object.")}});
        return std::nullopt;
    }
    const QJsonDocument doc(QJsonObject::fromVariantMap(dictionary));
    return QString::fromUtf8(doc.toJson(pretty ? QJsonDocument::Indented : QJsonDocument::Compact));
}

std::optional<QString> vod_JSONScriptLiteral(const QVariant& value)
{
    if (!isJSONValue(value))
        return std::nullopt;
    // Wrapped in an array so that a bare string or number is written too.
    const QByteArray wrapped = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    // Drops the surrounding "[" and "]" of the compact output, leaving only the value's own text;
    // a string a comes out with its quotes.
    QString json = QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
    // U+2028 and U+2029 are legal raw in JSON but end lines in older JavaScript source, so they
    // are escaped for text that is embedded as script.
    json.replace(QChar(0x2028), QStringLiteral("\\u2028")).replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return json;
}
