#pragma once
#include <QPointer>
#include <QRectF>
#include <QWidget>

// Measures whether an ad view is on screen. Least form: it takes the
// samples the slot asks for and keeps the last result; the scheduled
// sampling and the reports to the viewability page are not built yet.
class VODActiveViewMonitor {
public:
    explicit VODActiveViewMonitor(QWidget* monitoredView);

    // The visible part of the view, in its window's coordinates.
    void sample();
    void startMonitoring() { monitoring_ = true; }
    void stopMonitoring() { monitoring_ = false; }

    bool isMonitoring() const { return monitoring_; }
    int sampleCount() const { return samples_; }
    bool monitoredViewVisible() const { return visible_; }
    QRectF monitoredViewVisibleBounds() const { return visibleBounds_; }
    QWidget* monitoredView() const { return view_; }

private:
    QPointer<QWidget> view_;
    bool monitoring_ = false;
    int samples_ = 0;
    bool visible_ = false;
    QRectF visibleBounds_;
};
