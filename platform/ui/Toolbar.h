#pragma once
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace platform {

// A spinner: spokes that turn while it animates. Hidden when stopped
// unless told otherwise.
class ActivityIndicatorView : public View {
    Q_OBJECT
public:
    enum Style { StyleWhiteLarge = 0, StyleWhite = 1, StyleGray = 2 };
    explicit ActivityIndicatorView(Style style = StyleWhite, QWidget* parent = nullptr);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool on);

    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    Style style_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
    int step_ = 0;
    QTimer timer_;
};

// A bar of items laid out from left to right. Items are not owned; their
// buttons are the bar's.
class Toolbar : public View {
    Q_OBJECT
public:
    explicit Toolbar(const QRectF& frame = QRectF(), QWidget* parent = nullptr);

    QList<BarButtonItem*> items() const;
    // The items shown, in order (not owned). Views of items no longer shown
    // are taken off the bar.
    void setItems(const QList<BarButtonItem*>& items);
    // The widget showing the item on this bar (none for spaces and items
    // not shown).
    View* viewForItem(BarButtonItem* item) const;
    const Color& tintColor() const { return tint_; }
    void setTintColor(const Color& color);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void layOutItems();
    View* makeView(BarButtonItem* item);
    static void updateButton(Button* button, BarButtonItem* item);
    QList<QPointer<BarButtonItem>> items_;
    QHash<const BarButtonItem*, QPointer<View>> views_;
    Color tint_ = Color::rgba(0.43, 0.5, 0.6);
};

} // namespace platform
