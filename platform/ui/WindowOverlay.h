#pragma once
#include <QWidget>

namespace platform {

// A widget that covers a whole window (alerts, action sheets) and follows
// the window's size while it is attached.
class WindowOverlay : public QWidget {
    Q_OBJECT
public:
    explicit WindowOverlay(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    // Puts the overlay on top of the window and shows it.
    void attachTo(QWidget* window);
    bool eventFilter(QObject* o, QEvent* e) override;
};

} // namespace platform
