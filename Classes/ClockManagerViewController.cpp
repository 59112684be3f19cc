#include "ClockManagerViewController.h"

#include <QPainter>

ClockManagerViewController::ClockManagerViewController(QWidget* parent) : QWidget(parent) {}

void ClockManagerViewController::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}
