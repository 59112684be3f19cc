/*
 * Reads the parameters of a rich-media resize from a map of values. All six keys must be present.
 * Sizes and offsets are read as numbers from their text, the close position through a fixed string
 * table, and allowOffscreen through a loose boolean reading.
 */
#include "ads/web/VODMRAIDResizeProperties.h"

#include <QHash>

int VODMRAIDCustomClosePositionWithString(const QString& string)
{
    static const QHash<QString, int> table{
        {QStringLiteral("top-right"), kVODMRAIDCustomClosePositionTopRight},
        {QStringLiteral("top-center"), kVODMRAIDCustomClosePositionTopCenter},
        {QStringLiteral("top-left"), kVODMRAIDCustomClosePositionTopLeft},
        {QStringLiteral("center"), kVODMRAIDCustomClosePositionCenter},
        {QStringLiteral("bottom-right"), kVODMRAIDCustomClosePositionBottomRight},
        {QStringLiteral("bottom-center"), kVODMRAIDCustomClosePositionBottomCenter},
        {QStringLiteral("bottom-left"), kVODMRAIDCustomClosePositionBottomLeft},
    };
    // Matching is exact and case-sensitive: "Top-Left" is not in the table and falls back to
    // top-right.
    return table.value(string, kVODMRAIDCustomClosePositionTopRight);
}

bool VODMRAIDResizeProperties::hasRequiredParams(const QVariantMap& dictionary)
{
    for (const char* key : {"width", "height", "offsetX", "offsetY", "customClosePosition", "allowOffscreen"})
        if (!dictionary.contains(QLatin1String(key)))
            return false;
    return true;
}

std::optional<VODMRAIDResizeProperties>
VODMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(const QVariantMap& dictionary)
{
    if (!hasRequiredParams(dictionary))
        return std::nullopt;
    const auto number = [&dictionary](const char* key) {
        // Text that is no number reads as 0, so "auto" for the width gives 0; surrounding spaces
        // are removed first, so " 320 " gives 320.
        return dictionary.value(QLatin1String(key)).toString().trimmed().toDouble();
    };
    VODMRAIDResizeProperties p;
    p.size_ = QSizeF(number("width"), number("height"));
    p.offset_ = QPointF(number("offsetX"), number("offsetY"));
    p.customClosePosition_ = VODMRAIDCustomClosePositionWithString(
        dictionary.value(QStringLiteral("customClosePosition")).toString());
    const QString allow = dictionary.value(QStringLiteral("allowOffscreen")).toString().trimmed().toLower();
    // The platform's boolean reading of a string: "y", "t" or a non-zero number.
    p.allowOffscreen_ = allow.startsWith(QLatin1Char('y')) || allow.startsWith(QLatin1Char('t')) ||
                        allow.toInt() != 0;
    return p;
}
