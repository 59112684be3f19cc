#pragma once
#include <QRectF>
#include <QVariantMap>

#include <optional>

class QWidget;

class VODViewUtilities {
public:
    // The view's frame in points on its window's screen ("x", "y", "width",
    // "height") and whether it is on screen ("visible"); nothing for a view
    // without a superview. The screen is the application frame.
    static std::optional<QVariantMap> positionOfView(const QWidget* view, const QRectF& screenApplicationFrame);
};
