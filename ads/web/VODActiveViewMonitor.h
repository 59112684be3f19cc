#pragma once
#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "platform/foundation/Dispatch.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QVariantList>
#include <QWidget>

#include <memory>
#include <optional>

class VODActiveViewMonitor;

// Told after each sample (the slot, which reports it to the core page).
class VODActiveViewMonitorDelegate {
public:
    virtual ~VODActiveViewMonitorDelegate() = default;
    virtual void didRefreshActiveViewMonitor(VODActiveViewMonitor& monitor) = 0;
};

// Measures whether an ad view is on screen: it samples the view on the ad
// server's schedule (seconds; the last interval repeats, a non-positive
// one ends the schedule after one more sample), keeping the view's visible
// part in the points of its window's screen and a visible flag.
class VODActiveViewMonitor : public QObject {
    Q_OBJECT
public:
    // Nothing without a view or a schedule.
    static std::unique_ptr<VODActiveViewMonitor> initWithView(QWidget* view,
                                                              const std::optional<QVariantList>& refreshIntervals);
    ~VODActiveViewMonitor() override;

    // Each runs on the main thread, at once when already there.
    void startMonitoring();
    // One sample now, while monitoring is enabled.
    void sample();
    void stopMonitoring();

    double nextRefreshInterval();
    void updateViewBoundsTimerCallback();
    void updateViewBounds();

    VODActiveViewMonitorDelegate* delegate() const;
    void setDelegate(VODActiveViewMonitorDelegate* delegate);
    QRectF monitoredViewVisibleBounds() const;
    void setMonitoredViewVisibleBounds(const QRectF& bounds);
    bool isMonitoredViewVisible() const;

    bool activeViewMonitorEnabled() const { return activeViewMonitorEnabled_; }
    QWidget* monitoredView() const { return monitoredView_.data(); }
    QVariantList refreshIntervals() const { return refreshIntervals_; }
    unsigned nextRefreshIntervalIndex() const { return nextRefreshIntervalIndex_; }
    // The pending sampling timer, if any.
    std::shared_ptr<VODTimer> updateViewBoundsTimer() const { return updateViewBoundsTimer_; }

private:
    VODActiveViewMonitor(QWidget* view, const QVariantList& refreshIntervals);

    VODActiveViewMonitorDelegate* delegate_ = nullptr;
    QRectF monitoredViewVisibleBounds_;
    bool monitoredViewVisible_ = false;
    bool activeViewMonitorEnabled_ = true;
    QPointer<QWidget> monitoredView_;
    QVariantList refreshIntervals_;
    unsigned nextRefreshIntervalIndex_ = 0;
    std::shared_ptr<VODTimer> updateViewBoundsTimer_;
    platform::DispatchQueuePtr lockQueue_;
};
