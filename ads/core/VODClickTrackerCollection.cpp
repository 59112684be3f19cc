/*
 * Owns one VODClickTracker per tracked URL and serves as the delegate of each. Every report
 * schedules cleanupTrackers on the main queue, which removes all trackers that have reported. The
 * removal waits because the report runs inside the tracker being removed, and alive_ keeps a
 * scheduled cleanup from running after the collection is gone.
 */
#include "ads/core/VODClickTrackerCollection.h"

#include "ads/core/VODApplication.h"
#include "ads/core/VODSession.h"
#include "ads/mediation/VODMUtilities.h"

#include "platform/foundation/Dispatch.h"

#include <algorithm>

VODClickTrackerCollection& VODClickTrackerCollection::sharedInstance()
{
    // Allocated once and never deleted, so the destructor never runs for the shared instance.
    static VODClickTrackerCollection* instance = new VODClickTrackerCollection; // lives for the process
    return *instance;
}

VODClickTrackerCollection::~VODClickTrackerCollection()
{
    *alive_ = false;
    for (auto& t : trackers_) {
        // Detached first so reset cannot report back into a collection being destroyed.
        t->setDelegate(nullptr);
        t->reset();
    }
}

void VODClickTrackerCollection::trackURL(const QUrl& url, bool cacheEnabled)
{
    auto tracker = std::make_unique<VODClickTracker>();
    tracker->setDelegate(this);
    tracker->setCacheEnabled(cacheEnabled);
    VODClickTracker* raw = tracker.get();
    // Stored before starting: a non-http URL fails synchronously inside trackURL, and the cleanup
    // it schedules must find the tracker; the raw pointer stays valid after the move.
    trackers_.push_back(std::move(tracker));
    raw->trackURL(url);
}

void VODClickTrackerCollection::trackURLs(const QVariantList& urls, bool cacheEnabled)
{
    for (const QVariant& v : urls) {
        // QUrl values are used as they are and strings are parsed strictly; other types, invalid
        // URLs and empty URLs are skipped.
        QUrl url;
        if (v.typeId() == QMetaType::QUrl)
            url = v.toUrl();
        else if (v.typeId() == QMetaType::QString)
            url = QUrl(v.toString(), QUrl::StrictMode);
        else
            continue;
        if (url.isValid() && !url.isEmpty())
            trackURL(url, cacheEnabled);
    }
}

void VODClickTrackerCollection::trackMediationURLsFromTemplates(const std::optional<QStringList>& templates,
                                                                const QString& defaultTemplate,
                                                                const QString& networkID, const QString& allocationID,
                                                                const QString& qData, const QString& appKey,
                                                                bool refresh, const QString& durations,
                                                                const QString& exitCodes)
{
    // With no list, exactly one ping is sent from the default template; null entries are skipped.
    const QStringList list = templates.value_or(QStringList{defaultTemplate});
    VODApplication& app = VODApplication::sharedApplication();
    for (const QString& t : list) {
        if (t.isNull())
            continue;
        // Each template takes its own sequence number; the session ID is null with no current
        // session, and a null qData is passed as empty.
        const QString sequence = app.nextSequenceNumberAsString();
        const QString session = app.currentSession() ? app.currentSession()->sessionIDAsString() : QString();
        const std::optional<QUrl> url = VODMUtilities::mediationURLFrom(
            t, appKey, refresh, allocationID, networkID, qData.isNull() ? QStringLiteral("") : qData, session, sequence,
            exitCodes, durations);
        // A template that yields no URL sends nothing.
        if (url)
            trackURL(*url);
    }
}

void VODClickTrackerCollection::trackerDidRedirect(VODClickTracker&, const QUrl&) { scheduleCleanup(); }

void VODClickTrackerCollection::trackerDidFailWithError(VODClickTracker&, const std::optional<platform::Error>&)
{
    scheduleCleanup();
}

void VODClickTrackerCollection::scheduleCleanup()
{
    // Never drop a tracker inside its own report.
    std::weak_ptr<bool> alive = alive_;
    // Runs later; the lock fails once the collection's alive_ is destroyed, and the flag is false
    // from its destructor on.
    platform::DispatchQueue::main().async([this, alive] {
        if (auto a = alive.lock(); a && *a)
            cleanupTrackers();
    });
}

void VODClickTrackerCollection::cleanupTrackers()
{
    auto done = std::remove_if(trackers_.begin(), trackers_.end(), [](const std::unique_ptr<VODClickTracker>& t) {
        if (!t->hasTracked())
            return false;
        // Detached before erase destroys it, while trackers still running are kept; extra
        // scheduled cleanups find nothing to do.
        t->setDelegate(nullptr);
        return true;
    });
    trackers_.erase(done, trackers_.end());
}
