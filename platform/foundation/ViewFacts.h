#pragma once
#include <QObject>
#include <QRectF>

#include <optional>

namespace platform {

// What code below the user interface may ask about views and windows
// without linking it. Views and windows are plain QObjects here; the user
// interface installs the answers when its first window is made. Until
// then there are no windows and no views to ask about.
class ViewFacts {
public:
    virtual ~ViewFacts() = default;

    virtual QObject* keyWindow() const = 0;
    // The window the view is in, or nullptr.
    virtual QObject* windowOf(const QObject* view) const = 0;
    // The view's own hidden flag.
    virtual bool isHidden(const QObject* view) const = 0;
    // The part of the view that its superviews do not clip, in its window's
    // coordinates; nothing when none of it is left or it is in no window.
    virtual std::optional<QRectF> visibleRectInWindow(const QObject* view) const = 0;
    // The window is showing an alert over its content.
    virtual bool showsAlert(const QObject* window) const = 0;
    // Takes the view out of its superview (the caller keeps it).
    virtual void removeFromSuperview(QObject* view) const = 0;

    // Installed facts, or nullptr (not owned).
    static const ViewFacts* shared();
    static void setShared(const ViewFacts* facts);
};

} // namespace platform
