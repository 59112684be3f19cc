#pragma once
#include "ads/core/VODCachedFile.h"

#include "platform/foundation/Application.h"

#include <memory>

class VODClickTracker;

class VODClickTrackerDelegate {
public:
    virtual ~VODClickTrackerDelegate() = default;
    // The ping is done; the URL is where it ended.
    virtual void trackerDidRedirect(VODClickTracker&, const QUrl&) {}
    virtual void trackerDidFailWithError(VODClickTracker&, const std::optional<platform::Error>&) {}
};

// Sends one click or tracking ping: follows http(s) redirects, stops at the
// first redirect to another scheme (a success), keeps a background task
// open meanwhile and reports once.
class VODClickTracker : public VODCachedFileDelegate {
public:
    VODClickTracker();
    ~VODClickTracker() override;
    VODClickTracker(const VODClickTracker&) = delete;
    VODClickTracker& operator=(const VODClickTracker&) = delete;

    void trackURL(const QUrl& url);
    void reset();

    VODClickTrackerDelegate* delegate() const { return delegate_; }
    void setDelegate(VODClickTrackerDelegate* d) { delegate_ = d; }
    bool hasTracked() const { return hasTracked_; }
    bool isCacheEnabled() const { return cacheEnabled_; }
    void setCacheEnabled(bool e) { cacheEnabled_ = e; }
    VODCachedFile* tracker() const { return tracker_.get(); }

    // VODCachedFileDelegate
    std::optional<platform::Error> cachedFileShouldRedirectToURL(VODCachedFile&, const QUrl&) override;
    void cachedFileDownloadDidEnd(VODCachedFile&) override;
    void cachedFileDownloadDidFail(VODCachedFile&, const std::optional<platform::Error>&) override;

private:
    void beginBackgroundTask();
    void endBackgroundTask();
    void dropTracker();

    platform::Application::BackgroundTaskIdentifier backgroundTaskID_ = platform::Application::InvalidBackgroundTask;
    std::unique_ptr<VODCachedFile> tracker_;
    bool hasTracked_ = false;
    bool cacheEnabled_ = true;
    VODClickTrackerDelegate* delegate_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
