/*
 * Sends one tracking request through a VODCachedFile it owns and serves as that file's delegate.
 * trackURL resets any earlier ping, opens a background task and starts validation. The first end
 * or failure report sets hasTracked_, goes to the delegate and ends the task; later reports are
 * ignored. A redirect to a non-http scheme counts as the end. Discarded cached files are destroyed
 * later on the main queue, since their own report may be on the stack.
 */
#include "ads/core/VODClickTracker.h"

#include "ads/core/VODRequestError.h"

#include "platform/foundation/Dispatch.h"

VODClickTracker::VODClickTracker() = default;

VODClickTracker::~VODClickTracker()
{
    *alive_ = false;
    dropTracker();
    endBackgroundTask();
}

void VODClickTracker::trackURL(const QUrl& url)
{
    // An empty URL leaves the tracker reset, with no request and no report.
    reset();
    if (url.isEmpty())
        return;
    beginBackgroundTask();
    tracker_ = std::make_unique<VODCachedFile>(url);
    tracker_->setDelegate(this);
    if (!cacheEnabled_)
        tracker_->setCachePolicy(platform::URLRequest::ReloadIgnoringLocalCacheData);
    tracker_->validate();
}

void VODClickTracker::reset()
{
    hasTracked_ = false;
    dropTracker();
    endBackgroundTask();
}

void VODClickTracker::dropTracker()
{
    if (!tracker_)
        return;
    tracker_->setDelegate(nullptr);
    tracker_->invalidate();
    // The cached file may be the caller (a report that restarts the
    // tracker): it goes once the loop is back.
    std::shared_ptr<VODCachedFile> old(tracker_.release());
    // The empty task holds the last reference, so the cached file is destroyed when the main queue
    // gets to it.
    platform::DispatchQueue::main().async([old] {});
}

void VODClickTracker::beginBackgroundTask()
{
    std::weak_ptr<bool> alive = alive_;
    backgroundTaskID_ = platform::Application::shared().beginBackgroundTask([this, alive] {
        if (alive.expired())
            return;
        // Cleared before reset so reset does not end a task that has already expired.
        backgroundTaskID_ = platform::Application::InvalidBackgroundTask; // already expired
        reset();
    });
}

void VODClickTracker::endBackgroundTask()
{
    if (backgroundTaskID_ == platform::Application::InvalidBackgroundTask)
        return;
    platform::Application::shared().endBackgroundTask(backgroundTaskID_);
    backgroundTaskID_ = platform::Application::InvalidBackgroundTask;
}

std::optional<platform::Error> VODClickTracker::cachedFileShouldRedirectToURL(VODCachedFile& file, const QUrl& url)
{
    if (!url.scheme().toLower().startsWith(QLatin1String("http"))) {
        // Leaving the web (a store link, another app): the ping is done.
        cachedFileDownloadDidEnd(file);
        return platform::Error(kVODErrorDomain, 0);
    }
    return std::nullopt;
}

void VODClickTracker::cachedFileDownloadDidEnd(VODCachedFile& file)
{
    if (hasTracked_)
        return;
    hasTracked_ = true;
    const QUrl destination = file.HTTPDestinationURL();
    std::weak_ptr<bool> alive = alive_;
    if (delegate_)
        delegate_->trackerDidRedirect(*this, destination);
    // The delegate may have destroyed this tracker.
    if (!alive.expired())
        endBackgroundTask();
}

void VODClickTracker::cachedFileDownloadDidFail(VODCachedFile&, const std::optional<platform::Error>& error)
{
    if (hasTracked_)
        return;
    hasTracked_ = true;
    std::weak_ptr<bool> alive = alive_;
    if (delegate_)
        delegate_->trackerDidFailWithError(*this, error);
    if (!alive.expired())
        endBackgroundTask();
}
