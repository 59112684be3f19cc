/*
 * Measures a widget's frame in screen points and whether it overlaps the screen, for widgets that
 * have a parent.
 */
#include "ads/core/VODViewUtilities.h"

#include "platform/ui/Window.h"

#include <QWidget>

std::optional<QVariantMap> VODViewUtilities::positionOfView(const QWidget* view, const QRectF& screen)
{
    if (!view || !view->parentWidget() || !view->window())
        return std::nullopt;
    // In points, as the screen is.
    const QRectF r = platform::screenPointsFromPixels(view, view->rect());
    // Overlap uses only the screen's size. For example, x=-50 with width 40 ends at -10 and is off
    // screen, and a right edge at exactly 0 also counts as off.
    const bool visible = !view->isHidden() && r.x() + r.width() > 0 && r.y() + r.height() > 0 &&
                         r.x() <= screen.width() && r.y() <= screen.height();
    return QVariantMap{{QStringLiteral("x"), static_cast<float>(r.x())},
                       {QStringLiteral("y"), static_cast<float>(r.y())},
                       {QStringLiteral("width"), static_cast<float>(r.width())},
                       {QStringLiteral("height"), static_cast<float>(r.height())},
                       {QStringLiteral("visible"), visible}};
}
