#pragma once
#include "ads/core/VODClickTracker.h"

#include <QUrl>
#include <QVariantList>

#include <memory>
#include <optional>
#include <vector>

// Owner of the fire-and-forget tracking pings: each URL gets its own
// tracker, kept until its single report has come. Main thread.
class VODClickTrackerCollection : public VODClickTrackerDelegate {
public:
    static VODClickTrackerCollection& sharedInstance();

    VODClickTrackerCollection() = default;
    ~VODClickTrackerCollection() override;
    VODClickTrackerCollection(const VODClickTrackerCollection&) = delete;
    VODClickTrackerCollection& operator=(const VODClickTrackerCollection&) = delete;

    void trackURL(const QUrl& url, bool cacheEnabled = true);
    // URLs, or strings that make URLs; anything else is skipped.
    void trackURLs(const QVariantList& urls, bool cacheEnabled);
    template <class Container>
    void trackURLList(const Container& urls, bool cacheEnabled)
    {
        for (const QUrl& u : urls)
            trackURL(u, cacheEnabled);
    }

    // Mediation pings from URL templates (the default one when none given).
    void trackMediationURLsFromTemplates(const std::optional<QStringList>& templates, const QString& defaultTemplate,
                                         const QString& networkID, const QString& allocationID, const QString& qData,
                                         const QString& appKey, bool refresh, const QString& durations,
                                         const QString& exitCodes);

    // Drops every tracker that has reported.
    void cleanupTrackers();
    std::size_t trackerCount() const { return trackers_.size(); }

    // VODClickTrackerDelegate
    void trackerDidRedirect(VODClickTracker&, const QUrl&) override;
    void trackerDidFailWithError(VODClickTracker&, const std::optional<platform::Error>&) override;

private:
    void scheduleCleanup();

    std::vector<std::unique_ptr<VODClickTracker>> trackers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
