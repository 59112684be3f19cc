#pragma once
#include "platform/foundation/ViewFacts.h"

namespace platform {

// The view facts of the widget tree: windows are top-level widgets, views
// are widgets (platform Views answer with their own hidden flag), alerts
// are the AlertViews shown over a window. Installed when a window becomes
// the key window.
class WidgetViewFacts final : public ViewFacts {
public:
    static const WidgetViewFacts& instance();

    QObject* keyWindow() const override;
    QObject* windowOf(const QObject* view) const override;
    bool isHidden(const QObject* view) const override;
    std::optional<QRectF> visibleRectInWindow(const QObject* view) const override;
    bool showsAlert(const QObject* window) const override;
    void removeFromSuperview(QObject* view) const override;
};

} // namespace platform
