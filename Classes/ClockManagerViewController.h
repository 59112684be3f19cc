#pragma once
#include <QWidget>

// The root view controller: hosts the current clock face.
class ClockManagerViewController : public QWidget {
    Q_OBJECT
public:
    explicit ClockManagerViewController(QWidget* parent = nullptr);
    void applicationWillResignActive() {}
    void applicationDidBecomeActive() {}

protected:
    void paintEvent(QPaintEvent*) override;
};
