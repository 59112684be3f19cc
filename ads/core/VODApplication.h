#pragma once
#include "ads/core/VODDiscardableCache.h"
#include "ads/core/VODStatisticDictionary.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <QMutex>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <set>

class VODSession;
class VODAd;
class VODSlot;

namespace platform {
class StoreProductViewController;
}

// Starts the ads SDK: creates its application object, which waits for the
// application's finished-launching notification. Call once, before the app
// delegate runs.
void vod_startSDK();

// The store metadata dictionary of the file; nothing with *error set when
// the file cannot be read or is no property list.
std::optional<QVariantMap> VODiTunesMetadataForFileAtPath(const QString& path, platform::Error* error = nullptr);

// The ads SDK's view of the host application: launch and active state, the
// SDK session, the application, slot and ad statistics, the store metadata.
class VODApplication : public VODStatisticDictionaryDelegate {
public:
    // What start-up does (vod_startSDK): registers the launch handler when
    // the SDK's helpers are linked.
    static void load();
    static bool verifyCategoryMethodAvailability();
    static VODApplication& sharedApplication();
    // Tests: drops the shared instance (the next sharedApplication() makes a
    // new one) and forgets that the early activities ran.
    static void resetSharedInstance();

    ~VODApplication() override;

    void runEarlyActivities();
    bool isAppActive();
    // The store metadata file, inside the app's own data directory.
    static QString iTunesMetadataPath();
    static QVariantMap iTunesMetadata();
    // Lower-cased schemes: the given ones plus http, https, about,
    // publishertoolbar and vmsg. Local files are never navigable.
    static QSet<QString> normalizedWebViewNavigationSchemes(const QVariantList& schemes);

    // Takes the ad statistics that changed since the last call.
    std::set<std::shared_ptr<VODStatisticDictionary>> pendingAdStatistics();

    // VODStatisticDictionaryDelegate
    platform::DispatchQueue* notificationQueue() override { return notificationSerialQueue_.get(); }
    void didUpdateStatisticDictionary(const std::shared_ptr<VODStatisticDictionary>& dictionary) override;

    std::shared_ptr<VODSession> currentSession() const { return currentSession_; }
    void setCurrentSession(std::shared_ptr<VODSession> s) { currentSession_ = std::move(s); }
    std::shared_ptr<VODStatisticDictionary> statistics() const { return statistics_; }
    platform::DispatchQueuePtr notificationSerialQueue() const { return notificationSerialQueue_; }
    platform::DispatchQueuePtr statisticsSerialQueue() const { return statisticsSerialQueue_; }
    platform::DispatchQueuePtr lockQueue() const { return lockQueue_; }
    // Loaded store sheets kept for reuse across ads, by product id (count
    // limit 1 at first); none when caching is off.
    std::shared_ptr<VODDiscardableCache> discardableStoreProductViewControllerAppCache() const;
    void setDiscardableStoreProductViewControllerAppCache(std::shared_ptr<VODDiscardableCache> cache);
    // 0 switches caching off (the cache is dropped); any other size makes a
    // cache when there is none and limits it to that many sheets (the SDK
    // constants size it).
    void setDiscardableStoreProductViewControllerAppCacheMaxSize(unsigned maxSize);
    // Takes the product's sheet out of the cache, so no two ads share one.
    std::shared_ptr<platform::StoreProductViewController> cachedStoreProductViewControllerForProductID(const QString& productID);
    // Puts a sheet back for a later ad of the same product.
    void finishedUsingStoreProductViewController(std::shared_ptr<platform::StoreProductViewController> controller,
                                                 const QString& productID);
    bool appFinishedLaunching() const;
    void setAppFinishedLaunching(bool finished);
    quint64 sequenceNumber() const { return sequenceNumber_; }
    void setSequenceNumber(quint64 n) { sequenceNumber_ = n; }
    // Touched only on notificationSerialQueue.
    std::set<std::shared_ptr<VODStatisticDictionary>>& adStatistics() { return adStatistics_; }
    // Touched only on statisticsSerialQueue.
    std::map<QString, std::shared_ptr<VODStatisticDictionary>>& slotStatistics() { return slotStatistics_; }
    std::shared_ptr<VODAd> backgroundingAd() const { return backgroundingAd_; }
    void setBackgroundingAd(std::shared_ptr<VODAd> ad) { backgroundingAd_ = std::move(ad); }

    // Statistics operations, defined with the request statistics.
    std::shared_ptr<VODStatisticDictionary> slotStatisticsForSlotID(const QVariant& slotID);
    QVariantMap slotStatisticsDictionary();
    void willLeaveApplicationDueToClickOnAd(std::shared_ptr<VODAd> ad);
    void didBecomeActive();
    void didNotSendAdStatistics(const std::set<std::shared_ptr<VODStatisticDictionary>>& statistics);
    void incrementTotalAdRequestCount();
    void decrementTotalAdRequestCount();
    void incrementTotalAdClickCount();
    void incrementSequenceNumber();
    QString nextSequenceNumberAsString();
    quint64 timeSinceFirstAdRequestInMilliseconds();
    QVariantMap nextRequestStatisticsDictionaryForSlot(VODSlot& slot);

private:
    VODApplication();

    std::shared_ptr<VODSession> currentSession_;
    std::shared_ptr<VODStatisticDictionary> statistics_;
    std::set<std::shared_ptr<VODStatisticDictionary>> adStatistics_;
    std::map<QString, std::shared_ptr<VODStatisticDictionary>> slotStatistics_;
    platform::DispatchQueuePtr notificationSerialQueue_;
    platform::DispatchQueuePtr statisticsSerialQueue_;
    platform::DispatchQueuePtr lockQueue_;
    std::shared_ptr<VODDiscardableCache> storeSheetCache_;
    mutable QMutex monitor_;
    bool appFinishedLaunching_ = false;
    quint64 sequenceNumber_ = 0;
    platform::NotificationCenter::Token appBecameActiveObserver_ = 0;
    std::shared_ptr<VODAd> backgroundingAd_;
};
