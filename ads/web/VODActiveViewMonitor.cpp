/*
 * Samples whether an ad view is on screen, using a main-thread timer whose intervals come from a
 * schedule list, and publishes the result for other threads. startMonitoring schedules a one-shot
 * timer. Its callback stops monitoring, samples through updateViewBounds, then starts again, so
 * each sample takes the next interval. updateViewBounds clips the view's rect by each ancestor and
 * by the application frame, writes the bounds and flag through the serial lock queue, then tells
 * the delegate. The delegate, bounds and flag are read with synchronous calls and written with
 * asynchronous ones on that queue, so a read sees every write posted before it.
 */
#include "ads/web/VODActiveViewMonitor.h"

#include "ads/core/VODDevice.h"
#include "ads/core/VODMacros.h"
#include "platform/foundation/Application.h"
#include "platform/ui/Window.h"

std::unique_ptr<VODActiveViewMonitor> VODActiveViewMonitor::initWithView(QWidget* view,
                                                                         const std::optional<QVariantList>& refreshIntervals)
{
    // An absent list is refused, but an empty one is accepted. nextRefreshInterval then returns 0,
    // so the first start gives a single sample and ends the schedule.
    if (!view || !refreshIntervals)
        return nullptr;
    return std::unique_ptr<VODActiveViewMonitor>(new VODActiveViewMonitor(view, *refreshIntervals));
}

VODActiveViewMonitor::VODActiveViewMonitor(QWidget* view, const QVariantList& refreshIntervals)
    : monitoredView_(view), refreshIntervals_(refreshIntervals),
      lockQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.active-view-monitor")))
{
}

VODActiveViewMonitor::~VODActiveViewMonitor()
{
    // Invalidating the pending timer first keeps its callback from reaching an object being
    // destroyed.
    stopMonitoring();
    // Work queued on the lock queue touches this object.
    lockQueue_->sync([] {});
}

void VODActiveViewMonitor::startMonitoring()
{
    platform::runSynchronouslyOnMainThread([this] {
        // Returns once the schedule has ended or while a timer is pending, so repeated calls never
        // stack timers.
        if (!activeViewMonitorEnabled_ || updateViewBoundsTimer_)
            return;
        // Each scheduled timer takes one schedule entry. For example, the schedule [1, 5] samples
        // after about 1 s, then every 5 s.
        const double interval = nextRefreshInterval();
        // A non-positive interval ends the schedule; its timer still gives
        // one last sample at once.
        if (interval <= 0)
            activeViewMonitorEnabled_ = false;
        // The timer does not repeat, because the callback reschedules it. The clamp keeps a
        // negative entry from reaching the timer.
        updateViewBoundsTimer_ = vod_scheduledTimerWithTimeInterval(
            std::max(interval, 0.0), this,
            [](QObject* target, VODTimer&) { static_cast<VODActiveViewMonitor*>(target)->updateViewBoundsTimerCallback(); },
            QVariant(), false);
    });
}

void VODActiveViewMonitor::sample()
{
    platform::runSynchronouslyOnMainThread([this] {
        // Once the last timer is scheduled this does nothing, but that timer's own callback still
        // samples, because it calls updateViewBounds directly.
        if (activeViewMonitorEnabled_)
            updateViewBounds();
    });
}

void VODActiveViewMonitor::stopMonitoring()
{
    platform::runSynchronouslyOnMainThread([this] {
        // Invalidating before releasing keeps a timer still referenced elsewhere from firing. The
        // reset lets startMonitoring schedule again.
        if (updateViewBoundsTimer_)
            updateViewBoundsTimer_->invalidate();
        updateViewBoundsTimer_.reset();
    });
}

double VODActiveViewMonitor::nextRefreshInterval()
{
    if (refreshIntervals_.isEmpty())
        return 0;
    // Past the end, the index is pulled back to the last entry, so the last interval repeats: with
    // [1, 5] the calls return 1, 5, 5, 5.
    if (nextRefreshIntervalIndex_ >= unsigned(refreshIntervals_.size()))
        nextRefreshIntervalIndex_ = unsigned(refreshIntervals_.size()) - 1;
    const QVariant entry = refreshIntervals_.at(nextRefreshIntervalIndex_);
    ++nextRefreshIntervalIndex_;
    // A non-numeric entry counts as 0, which ends the schedule.
    return vod_isNumberValue(entry) ? entry.toDouble() : 0;
}

void VODActiveViewMonitor::updateViewBoundsTimerCallback()
{
    // Clearing the fired timer lets startMonitoring's pending-timer check pass, so a new timer is
    // scheduled.
    stopMonitoring();
    updateViewBounds();
    startMonitoring();
}

void VODActiveViewMonitor::updateViewBounds()
{
    QWidget* view = monitoredView_.data();
    QWidget* window = view ? view->window() : nullptr;
    if (window == view)
        window = nullptr; // a view that is its own window is in none
    // The view must not be hidden, its window must be shown and the application active. A hidden
    // ancestor below can still clear the flag.
    bool visible = view && !view->isHidden() && window && window->isVisible() &&
                   platform::Application::shared().state() == platform::Application::State::Active;
    QRectF rect;
    if (view && window) {
        // In points, as the application frame is, whatever the window's size.
        rect = platform::screenPointsFromPixels(view, view->rect());
        // Every ancestor clips its children to its bounds.
        for (QWidget* ancestor = view->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            if (ancestor->isHidden())
                visible = false;
            rect = rect.intersected(platform::screenPointsFromPixels(ancestor, ancestor->rect()));
            // Once the intersection is empty no further ancestor can enlarge it, and the null rect
            // later marks the view not visible.
            if (rect.isEmpty()) {
                rect = QRectF();
                break;
            }
        }
    }
    // A view without a window arrives here with a null rect and stays empty.
    rect = rect.intersected(VODDevice::standardizedApplicationFrame());
    if (rect.isEmpty())
        rect = QRectF();
    // Any empty result was turned into a null rect above, so a zero-area view is never reported
    // visible.
    visible = visible && !rect.isNull();
    // Posting the write keeps the main thread from blocking on the queue.
    lockQueue_->async([this, rect, visible] {
        monitoredViewVisibleBounds_ = rect;
        monitoredViewVisible_ = visible;
    });
    // delegate() runs synchronously on the serial queue after the posted write. The delegate
    // therefore reads the new bounds and flag.
    if (VODActiveViewMonitorDelegate* d = delegate())
        d->didRefreshActiveViewMonitor(*this);
}

VODActiveViewMonitorDelegate* VODActiveViewMonitor::delegate() const
{
    return lockQueue_->syncValue([this] { return delegate_; });
}

void VODActiveViewMonitor::setDelegate(VODActiveViewMonitorDelegate* delegate)
{
    lockQueue_->async([this, delegate] { delegate_ = delegate; });
}

QRectF VODActiveViewMonitor::monitoredViewVisibleBounds() const
{
    return lockQueue_->syncValue([this] { return monitoredViewVisibleBounds_; });
}

void VODActiveViewMonitor::setMonitoredViewVisibleBounds(const QRectF& bounds)
{
    lockQueue_->async([this, bounds] { monitoredViewVisibleBounds_ = bounds; });
}

bool VODActiveViewMonitor::isMonitoredViewVisible() const
{
    return lockQueue_->syncValue([this] { return monitoredViewVisible_; });
}
