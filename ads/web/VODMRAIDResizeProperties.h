#pragma once
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <optional>

// Where a resized rich-media ad wants its own close control.
enum VODMRAIDCustomClosePosition {
    kVODMRAIDCustomClosePositionTopRight = 0,
    kVODMRAIDCustomClosePositionTopCenter = 1,
    kVODMRAIDCustomClosePositionTopLeft = 2,
    kVODMRAIDCustomClosePositionCenter = 3,
    kVODMRAIDCustomClosePositionBottomRight = 4,
    kVODMRAIDCustomClosePositionBottomCenter = 5,
    kVODMRAIDCustomClosePositionBottomLeft = 6,
};

// "top-right" ... "bottom-left"; anything else is top-right.
int VODMRAIDCustomClosePositionWithString(const QString& string);

// The parameters of a rich-media "resize".
class VODMRAIDResizeProperties {
public:
    // Nothing unless all six keys are there.
    static std::optional<VODMRAIDResizeProperties> MRAIDResizePropertiesWithDictionary(const QVariantMap& dictionary);
    static bool hasRequiredParams(const QVariantMap& dictionary);

    bool allowOffscreen() const { return allowOffscreen_; }
    int customClosePosition() const { return customClosePosition_; }
    QSizeF size() const { return size_; }
    // dx, dy.
    QPointF offset() const { return offset_; }

private:
    bool allowOffscreen_ = false;
    int customClosePosition_ = kVODMRAIDCustomClosePositionTopRight;
    QSizeF size_{0, 0};
    QPointF offset_{0, 0};
};
