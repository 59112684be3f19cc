#pragma once
#include <QWidget>

class QMouseEvent;

namespace platform {

// A widget that covers a whole window (alerts, action sheets) and follows
// the window's size while it is attached.
class WindowOverlay : public QWidget {
    Q_OBJECT
public:
    explicit WindowOverlay(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    // Puts the overlay on top of the window's screen and shows it.
    void attachTo(QWidget* window);
    bool eventFilter(QObject* o, QEvent* e) override;
    // The overlay's size in points, and an event position in points: the
    // overlay is drawn in points like the views (see View::pointScale).
    QSize pointSize() const;
    static QPoint pointsFromEvent(const QMouseEvent* e);
};

} // namespace platform
