/*
 * Builds and owns the single VODApplication shared across the SDK, together with its start-up
 * wiring, app-state tracking, store metadata reading and a cache of store product sheets.
 * vod_startSDK registers the request extras and a device signal provider, then load installs a
 * one-time observer that marks launch finished and runs the early activities. The shared instance
 * is created lazily under g_sharedMutex, and resetSharedInstance can tear it down, which also
 * clears the early-activities flag and the cached metadata. Fields read from several threads are
 * guarded by monitor_, and the pending ad statistics set is guarded by notificationSerialQueue.
 */
#include "ads/core/VODApplication.h"

#include "ads/core/VODGestureSignals.h"
#include "ads/core/VODRaZavExtras.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODSignalGatherer.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODSession.h"

#if __has_include("ads/core/VODMRAIDInterceptor.h")
#include "ads/core/VODMRAIDInterceptor.h"
#define VOD_HAS_MRAID_INTERCEPTOR 1
#endif

#include "platform/foundation/Application.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/StoreProductViewController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <mutex>

namespace {

// This mutex guards only the slot that holds the shared instance, not the instance's own fields.
std::mutex g_sharedMutex;
std::unique_ptr<VODApplication>& sharedSlot()
{
    static std::unique_ptr<VODApplication> p;
    return p;
}

// Lets runEarlyActivities do its work once until resetSharedInstance clears the flag.
std::atomic<bool> g_earlyActivitiesRan{false};
std::once_flag g_loadOnce;

std::mutex g_metadataMutex;
// Empty until iTunesMetadata first runs. After that it holds the parsed map, or an empty map even
// when reading failed.
std::optional<QVariantMap> g_metadata;

const QString kSessionID = QStringLiteral("session_id");
const QString kRequestCount = QStringLiteral("preqs");

} // namespace

void vod_startSDK()
{
    // Parts that live beside the request options plug into them here.
    VODRaZavExtras::registerWithRequests();
    // The provider returns nothing when vod_gmrs reports failure, and otherwise returns the signal
    // text it filled in.
    VODRequest::setDeviceSignalProvider([](const QString& sdkVersion) -> std::optional<QString> {
        vod_gig(sdkVersion);
        QString signal;
        if (!vod_gmrs(&signal))
            return std::nullopt;
        return signal;
    });
    VODApplication::load();
}

void VODApplication::load()
{
    // Because of call_once, a later load does nothing even if the category check failed the first
    // time, so in that case no launch observer is ever added.
    std::call_once(g_loadOnce, [] {
        if (!verifyCategoryMethodAvailability())
            return;
        platform::NotificationCenter::defaultCenter().addObserver(
            &g_loadOnce, platform::Application::DidFinishLaunchingNotification,
            [](const platform::Notification&) {
                // On the main queue, the launch notice marks launch finished, then runs the early
                // activities.
                VODApplication& app = sharedApplication();
                app.setAppFinishedLaunching(true);
                app.runEarlyActivities();
            },
            nullptr, &platform::DispatchQueue::main());
    });
}

bool VODApplication::verifyCategoryMethodAvailability()
{
    const bool loaded = VODStaticLibraryCategoriesAreLoaded();
    if (!loaded) {
        VODMacros::pubLog(QStringLiteral(
            "Category methods are not loaded. Make sure you link the Dudidi Mobile Ads library using one of the "
            "-ObjC, -force_load, or -all_load linker flags. See the integration guide of the Dudidi Mobile Ads "
            "SDK for details."));
    }
    return loaded;
}

VODApplication& VODApplication::sharedApplication()
{
    std::lock_guard l(g_sharedMutex);
    auto& p = sharedSlot();
    // The instance is created on the first call; the returned reference stays valid until
    // resetSharedInstance.
    if (!p)
        p.reset(new VODApplication);
    return *p;
}

void VODApplication::resetSharedInstance()
{
    std::unique_ptr<VODApplication> old;
    {
        std::lock_guard l(g_sharedMutex);
        // The instance is moved out under the lock and destroyed after the lock is released, so
        // the destructor does not run while g_sharedMutex is held.
        old = std::move(sharedSlot());
    }
    old.reset();
    g_earlyActivitiesRan = false;
    std::lock_guard m(g_metadataMutex);
    g_metadata.reset();
}

VODApplication::VODApplication()
    : currentSession_(std::make_shared<VODSession>()),
      statistics_(VODStatisticDictionary::create()),
      notificationSerialQueue_(
          platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.application-notification"))),
      statisticsSerialQueue_(
          platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.application-statistics"))),
      lockQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.application-ivar-lock"))),
      storeSheetCache_(std::make_shared<VODDiscardableCache>(1))
{
    statistics_->setObject(currentSession_->sessionIDAsString(), kSessionID, false);
    // The first counted request brings the count to 0.
    statistics_->decrementNumberForKey(kRequestCount, false);
    appBecameActiveObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::Application::DidBecomeActiveNotification,
        [](const platform::Notification&) {
            // The observer looks up the shared instance on each notice instead of using the
            // constructing object, and does nothing once the slot is empty.
            std::unique_ptr<VODApplication>* slot = nullptr;
            {
                std::lock_guard l(g_sharedMutex);
                slot = &sharedSlot();
                if (!*slot)
                    return;
            }
            (*slot)->didBecomeActive();
        },
        &platform::Application::shared(), &platform::DispatchQueue::main());
}

VODApplication::~VODApplication()
{
    // Ads' statistics keep pointing here; from now on their notices stop.
    retireAsStatisticDelegate();
    platform::NotificationCenter::defaultCenter().removeObserver(appBecameActiveObserver_);
    statistics_->didFinishModifying();
}

void VODApplication::runEarlyActivities()
{
    // exchange returns the old value, so only the first caller after start-up or a reset gets past
    // this check.
    if (g_earlyActivitiesRan.exchange(true))
        return;
#ifdef VOD_HAS_MRAID_INTERCEPTOR
    VODMRAIDInterceptor::allow();
#endif
}

bool VODApplication::isAppActive()
{
    // The state is read before monitor_ is taken; only the launch flag is guarded.
    const platform::Application::State state = platform::Application::shared().state();
    QMutexLocker l(&monitor_);
    // Still launching in the background counts as active.
    return !(state == platform::Application::State::Background && appFinishedLaunching_);
}

bool VODApplication::appFinishedLaunching() const
{
    QMutexLocker l(&monitor_);
    return appFinishedLaunching_;
}

void VODApplication::setAppFinishedLaunching(bool finished)
{
    QMutexLocker l(&monitor_);
    appFinishedLaunching_ = finished;
}

QString VODApplication::iTunesMetadataPath()
{
    const QString dir = platform::Paths::dataDirectory();
    if (dir.isEmpty())
        return QString();
    // cleanPath collapses doubled separators and "." or ".." segments in the joined path.
    return QDir::cleanPath(dir + QStringLiteral("/iTunesMetadata.plist"));
}

QVariantMap VODApplication::iTunesMetadata()
{
    std::lock_guard l(g_metadataMutex);
    if (!g_metadata) {
        // The map is set before the file is read, so a failed read is cached as empty and not
        // retried until resetSharedInstance.
        g_metadata = QVariantMap();
        const QString path = iTunesMetadataPath();
        // Only a file that really lies in the app's own data directory (no
        // link leading elsewhere) is read.
        const QString dir = QFileInfo(platform::Paths::dataDirectory()).canonicalFilePath();
        const QString real = QFileInfo(path).canonicalFilePath();
        // canonicalFilePath is empty for a missing file, so a missing file fails the prefix test.
        // The added '/' stops a sibling directory that shares the prefix from passing.
        if (!path.isEmpty() && !dir.isEmpty() && real.startsWith(dir + QLatin1Char('/'))) {
            if (std::optional<QVariantMap> m = VODiTunesMetadataForFileAtPath(real))
                g_metadata = *m;
        }
    }
    return *g_metadata;
}

std::optional<QVariantMap> VODiTunesMetadataForFileAtPath(const QString& path, platform::Error* error)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = vod_errorWithCode(1, vod_localizedDescriptionForErrorCode(1));
        return std::nullopt;
    }
    // Store metadata is a few kilobytes; anything huge is not it.
    const QByteArray data = file.read(8 * 1024 * 1024);
    QString parseError;
    const QVariant root = platform::PropertyList::fromData(data, &parseError);
    // A parse failure is reported in the Cocoa error domain with code 3840 and the parser's
    // message.
    if (!root.isValid()) {
        if (error)
            *error = platform::Error(QStringLiteral("NSCocoaErrorDomain"), 3840,
                                     {{platform::Error::LocalizedDescriptionKey, parseError}});
        return std::nullopt;
    }
    // A property list whose root is not a dictionary yields nullopt without setting error.
    if (root.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return root.toMap();
}

QSet<QString> VODApplication::normalizedWebViewNavigationSchemes(const QVariantList& schemes)
{
    QVariantList all = schemes;
    // Five built-in schemes are always added to the caller's list. Non-string entries are dropped
    // and every scheme is lowercased, so "HTTP" and "http" collapse into one entry.
    for (const char* s : {"http", "https", "about", "publishertoolbar", "vmsg"})
        all.append(QString::fromLatin1(s));
    QSet<QString> out;
    for (const QVariant& v : all)
        if (v.typeId() == QMetaType::QString)
            out.insert(v.toString().toLower());
    return out;
}

std::set<std::shared_ptr<VODStatisticDictionary>> VODApplication::pendingAdStatistics()
{
    return notificationSerialQueue_->syncValue([this] {
        std::set<std::shared_ptr<VODStatisticDictionary>> copy;
        // Swapping empties the pending set and hands its contents to the caller in one step on the
        // queue.
        copy.swap(adStatistics_);
        return copy;
    });
}

void VODApplication::didUpdateStatisticDictionary(const std::shared_ptr<VODStatisticDictionary>& dictionary)
{
    // Arrives on notificationSerialQueue, the only queue touching the set.
    if (dictionary)
        adStatistics_.insert(dictionary);
}

std::shared_ptr<VODDiscardableCache> VODApplication::discardableStoreProductViewControllerAppCache() const
{
    QMutexLocker l(&monitor_);
    return storeSheetCache_;
}

void VODApplication::setDiscardableStoreProductViewControllerAppCache(std::shared_ptr<VODDiscardableCache> cache)
{
    QMutexLocker l(&monitor_);
    storeSheetCache_ = std::move(cache);
}

void VODApplication::setDiscardableStoreProductViewControllerAppCacheMaxSize(unsigned maxSize)
{
    QMutexLocker l(&monitor_);
    // A maximum of 0 drops the cache entirely, so later lookups return null and finished sheets
    // are discarded. A non-zero maximum recreates the cache or changes its limit.
    if (maxSize == 0) {
        storeSheetCache_.reset();
        return;
    }
    if (!storeSheetCache_)
        storeSheetCache_ = std::make_shared<VODDiscardableCache>(maxSize);
    else
        storeSheetCache_->setCountLimit(maxSize);
}

std::shared_ptr<platform::StoreProductViewController>
VODApplication::cachedStoreProductViewControllerForProductID(const QString& productID)
{
    if (productID.isNull())
        return nullptr;
    QMutexLocker l(&monitor_);
    if (!storeSheetCache_)
        return nullptr;
    // A cached sheet is removed when it is handed out, so one sheet never goes to two callers;
    // finishedUsingStoreProductViewController puts it back.
    auto sheet = std::static_pointer_cast<platform::StoreProductViewController>(storeSheetCache_->objectForKey(productID));
    if (sheet)
        storeSheetCache_->removeObjectForKey(productID);
    return sheet;
}

void VODApplication::finishedUsingStoreProductViewController(std::shared_ptr<platform::StoreProductViewController> controller,
                                                             const QString& productID)
{
    // A null controller or a null product ID is ignored, but an empty non-null ID is accepted.
    if (!controller || productID.isNull())
        return;
    QMutexLocker l(&monitor_);
    // With no cache set, the controller is simply dropped.
    if (storeSheetCache_)
        storeSheetCache_->setObject(productID, std::move(controller));
}
