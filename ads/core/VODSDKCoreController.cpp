/*
 * Runs the shared controller that sends ad requests through one hidden core web view and delivers
 * the page's answers to the waiting slots. buildAdURL reloads the page when needed, queues the
 * slot on lockQueue_ and waits for a one-time load notification. When the load finishes, each
 * queued slot moves to requestURLQueue_, which numbers it, gathers its parameters on the main
 * thread, registers it under that ID and runs the page's VURE_buildAdURL. Each answer from the
 * message handler takes the slot out by ID, so a request is answered at most once, and every
 * delivery happens on the main thread. lockQueue_ guards all other shared state, and the same file
 * also keeps up to four viewability web views alive.
 */
#include "ads/core/VODSDKCoreController.h"

#include "ads/core/NSDictionary+VODJSONAdditions.h"
#include "ads/core/NSString+VODJSONAdditions.h"
#include "ads/core/VODAd.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODMRAIDInterceptor.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"

#include "platform/foundation/UserDefaults.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {

// The holder is heap-allocated and never freed, so the controller it owns is never destroyed by
// static teardown at exit.
std::shared_ptr<VODSDKCoreController>& sharedHolder()
{
    // Never destroyed: the page's web view must not outlive the application
    // object at exit.
    static auto* holder = new std::shared_ptr<VODSDKCoreController>;
    return *holder;
}

// Dates become UTC text with a literal "+0000" suffix. Any other value that converts to QString
// gives that text, and anything else gives its type name, or an empty string when there is no type
// name.
QString descriptionOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss '+0000'"));
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromLatin1(value.typeName() ? value.typeName() : "");
}

// Constants come from a page: each is taken only in the form it must have.
std::optional<QString> textConstant(const QVariantMap& constants, const QString& key)
{
    // The stored value must itself be a QString. For example, an int 5 in the map is rejected even
    // though it could be converted, and an empty string is rejected too.
    const QVariant v = constants.value(key);
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
        return std::nullopt;
    return v.toString();
}

std::optional<QString> webURLConstant(const QVariantMap& constants, const QString& key)
{
    const std::optional<QString> text = textConstant(constants, key);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return text;
}

std::optional<int> integerConstant(const QVariantMap& constants, const QString& key)
{
    const std::optional<QString> text = textConstant(constants, key);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // Surrounding spaces are ignored: " 42 " gives 42. "4.2", "42px" and values beyond the int
    // range fail the conversion and give nothing.
    const int value = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QString> domainListConstant(const QVariantMap& constants, const QString& key)
{
    // Only letters, digits, dots, commas and hyphens are allowed, so "a.com,b-c.net" passes and
    // "a.com, b.com" fails on the space. The empty string that the pattern would accept is already
    // refused by textConstant.
    static const QRegularExpression domainList(QStringLiteral("^[A-Za-z0-9.,-]*$"));
    const std::optional<QString> text = textConstant(constants, key);
    if (!text || !domainList.match(*text).hasMatch())
        return std::nullopt;
    return text;
}

} // namespace

VODSDKCoreController& VODSDKCoreController::sharedInstance()
{
    // No lock is taken here; the header requires the first call to come on the main thread.
    if (!sharedHolder())
        sharedHolder() = create();
    return *sharedHolder();
}

// Only the holder's reference is dropped. Blocks still queued hold their own shared_ptr from
// shared_from_this and keep the old controller alive until they finish.
void VODSDKCoreController::resetSharedInstance() { sharedHolder().reset(); }

// The wiring needs a live shared_ptr, which the constructor cannot give through shared_from_this,
// so it is done here after construction. The page-lost handler holds only a weak pointer, so the
// web view it is stored in does not keep the controller alive.
std::shared_ptr<VODSDKCoreController> VODSDKCoreController::create()
{
    std::shared_ptr<VODSDKCoreController> controller(new VODSDKCoreController);
    controller->activeSDKCoreWebView_->SDKCoreVMSGHandler()->setDelegate(controller);
    std::weak_ptr<VODSDKCoreController> weak = controller;
    controller->activeSDKCoreWebView_->setPageLostHandler([weak] {
        if (std::shared_ptr<VODSDKCoreController> c = weak.lock())
            c->failAllBuildAdURLDelegates(kVODErrorNetworkError, QStringLiteral("The ad request was lost with the SDK core page."));
    });
    return controller;
}

// Two serial queues are used: lockQueue_ guards the controller's state, and requestURLQueue_
// builds one request at a time so that IDs are handed out in order.
VODSDKCoreController::VODSDKCoreController()
    : lockQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.sdk-core-controller"))),
      requestURLQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.sdk-core-controller-url"))),
      activeSDKCoreWebView_(VODSDKCoreWebView::create())
{
}

VODSDKCoreController::~VODSDKCoreController()
{
    // Both hooks are removed because the web view can outlive the controller through
    // activeSDKCoreWebView().
    activeSDKCoreWebView_->removeObserver(this);
    activeSDKCoreWebView_->setPageLostHandler({});
}

// ------------------------------------------------------------------ request

void VODSDKCoreController::buildAdURL(VODSDKCoreControllerDelegate* slot)
{
    // The reload decision is made synchronously first. The observer registered at the end then
    // sees the reload that this request waits for.
    refreshActiveWebViewSDKCore();
    QPointer<VODSDKCoreControllerDelegate> weakSlot(slot);
    // The append runs later on lockQueue_. A slot destroyed before then is not queued.
    lockQueue_->async([self = shared_from_this(), weakSlot] {
        // A slot cancelled and started again while it waits keeps its one place.
        if (weakSlot && !self->pendingActiveWebViewLoadDelegates_.contains(weakSlot))
            self->pendingActiveWebViewLoadDelegates_.append(weakSlot);
    });
    observeSDKCoreWebViewForSDKCoreLoadRequestCompleted();
}

void VODSDKCoreController::refreshActiveWebViewSDKCore()
{
    // Decided before the caller goes on: a request registering for the end
    // of the load must find the reload already under way.
    lockQueue_->sync([self = shared_from_this()] {
        // The page is reloaded when it was never loaded, when it failed, or when the last reload
        // is over 3,600,000 ms old. For example, last=1,000 and now=3,601,001 give age 3,600,001,
        // which triggers a reload. A clock that reads earlier than the stored time gives age 0.
        const int state = self->activeSDKCoreWebView_->state();
        const quint64 now = VODAbsoluteTime::absoluteTimeInMilliseconds();
        const quint64 age = now >= self->lastWebViewRefreshTimestamp_ ? now - self->lastWebViewRefreshTimestamp_ : 0;
        if (state == VODSDKCoreWebView::NotLoaded || state == VODSDKCoreWebView::Failed ||
            age > kSDKCoreRefreshIntervalMilliseconds) {
            // Set here so that the next finished load asks the page for its constants again.
            self->SDKConstantsNeedReload_ = true;
            self->activeSDKCoreWebView_->refreshSDKCore();
            self->lastWebViewRefreshTimestamp_ = now;
        }
    });
}

void VODSDKCoreController::observeSDKCoreWebViewForSDKCoreLoadRequestCompleted()
{
    // A one-time registration is notified at most once, which is why the load handler registers
    // again while slots are still queued.
    activeSDKCoreWebView_->addObserverForOneTimeNotification(weak_from_this());
}

void VODSDKCoreController::didFinishLoadingSDKCoreInSDKCoreWebView(VODSDKCoreWebView&)
{
    bool stillWaiting = false;
    QList<QPointer<VODSDKCoreControllerDelegate>> failed;
    lockQueue_->sync([&] {
        VODSDKCoreWebView& core = *activeSDKCoreWebView_;
        // The constants request is repeated on every finished load until a LoadSDKConstants answer
        // clears the flag. The JSON argument is {"js": <sdk version>}.
        if (SDKConstantsNeedReload_ && core.state() == VODSDKCoreWebView::Loaded) {
            const QString json =
                vod_JSONStringPretty({{QStringLiteral("js"), VODRequest::sdkVersion()}}, false).value_or(QString());
            core.executeJavaScriptCommand(QStringLiteral("%1(%2);").arg(QStringLiteral("VURE_getSdkConstants"), json));
        }
        while (!pendingActiveWebViewLoadDelegates_.isEmpty()) {
            const int state = core.state();
            // A reload already under way leaves the remaining slots queued for the next
            // notification. A loaded page sends each slot on, and any other state counts as a
            // failed load.
            if (state == VODSDKCoreWebView::Loading)
                break;
            const QPointer<VODSDKCoreControllerDelegate> slot = pendingActiveWebViewLoadDelegates_.takeFirst();
            if (state == VODSDKCoreWebView::Loaded)
                asynchronouslyRequestURLForDelegate(slot);
            else
                failed.append(slot);
        }
        // A page that has never loaded zeroes the timestamp, which makes the next refresh see a
        // large age and reload.
        if (!core.hasSDKCoreLoadedAtLeastOnce())
            lastWebViewRefreshTimestamp_ = 0;
        stillWaiting = !pendingActiveWebViewLoadDelegates_.isEmpty();
    });
    // Failures are sent to the main thread after the lock is released, and each slot is checked
    // again there because it may be destroyed in between.
    for (const QPointer<VODSDKCoreControllerDelegate>& slot : failed) {
        platform::DispatchQueue::main().async([slot] {
            if (slot)
                slot->failedJavaScriptFile();
        });
    }
    if (stillWaiting)
        observeSDKCoreWebViewForSDKCoreLoadRequestCompleted();
}

void VODSDKCoreController::asynchronouslyRequestURLForDelegate(const QPointer<VODSDKCoreControllerDelegate>& slot)
{
    requestURLQueue_->async([self = shared_from_this(), slot] {
        // Post-increment means the IDs start at "1" and rise by one per attempt. This counter is
        // touched only on this queue.
        const QString requestID = QString::number(self->requestID_++);
        bool accepted = false;
        QVariantMap parameters;
        // The slot and its views live on the main thread: its parameters,
        // geometry included, are gathered there.
        platform::runSynchronouslyOnMainThread([&] {
            if (slot && slot->setRequestID(requestID)) {
                accepted = true;
                parameters = slot->requestParameters();
            }
        });
        if (!accepted)
            return;
        const std::optional<QString> json = adRequestParameterJSONFromParameters(parameters);
        if (!json) {
            platform::DispatchQueue::main().async([slot, requestID] {
                if (slot)
                    slot->SDKCoreRequestDidFailWithError(
                        VODRequestError::errorWithCode(kVODErrorInvalidRequest,
                                                       QStringLiteral("The ad request parameters have no JSON form.")),
                        requestID);
            });
            return;
        }
        // The slot is registered before the command runs, so an answer for this ID always finds
        // it.
        self->lockQueue_->sync([&] { self->pendingBuildAdURLDelegates_.insert(requestID, slot); });
        std::weak_ptr<VODSDKCoreController> weak = self;
        self->activeSDKCoreWebView_->executeJavaScriptCommand(
            QStringLiteral("%1(%2);").arg(QStringLiteral("VURE_buildAdURL"), *json), [weak, requestID] {
                if (std::shared_ptr<VODSDKCoreController> c = weak.lock())
                    c->failBuildAdURLDelegate(requestID, kVODErrorNetworkError,
                                              QStringLiteral("The ad request was dropped before the SDK core page ran it."));
            });
    });
}

std::optional<QString> VODSDKCoreController::adRequestParameterJSONFromParameters(
    const std::optional<QVariantMap>& parameters)
{
    if (!parameters)
        return std::nullopt;
    // The map is changed only in a copy, and extras are replaced only when at least one value
    // needed converting.
    QVariantMap used = *parameters;
    const QVariantMap extras = parameters->value(QStringLiteral("extras")).toMap();
    if (!extras.isEmpty()) {
        QVariantMap fixed = extras;
        bool replaced = false;
        for (auto it = fixed.begin(); it != fixed.end(); ++it) {
            // URLs become fully encoded text. A value is tested for a JSON form by encoding it
            // alone as {"key": value}; one that fails is replaced by descriptionOf's text.
            if (it->typeId() == QMetaType::QUrl) {
                *it = it->toUrl().toString(QUrl::FullyEncoded);
                replaced = true;
            } else if (!vod_JSONStringPretty({{QStringLiteral("key"), *it}}, false)) {
                *it = descriptionOf(*it);
                replaced = true;
            }
        }
        if (replaced)
            used.insert(QStringLiteral("extras"), fixed);
    }
    // Gives nothing when the parameters are absent or when a value outside extras still has no
    // JSON form.
    return vod_JSONStringPretty(used, false);
}

// ------------------------------------------------------------------ answers

QPointer<VODSDKCoreControllerDelegate> VODSDKCoreController::takeBuildAdURLDelegate(const QString& requestID)
{
    // take() removes the entry, so a second answer for the same ID gets a null pointer and does
    // nothing.
    return lockQueue_->syncValue([this, &requestID] { return pendingBuildAdURLDelegates_.take(requestID); });
}

void VODSDKCoreController::failBuildAdURLDelegate(const QString& requestID, int code, const QString& message)
{
    const QPointer<VODSDKCoreControllerDelegate> slot = takeBuildAdURLDelegate(requestID);
    if (!slot)
        return;
    const VODRequestError error = VODRequestError::errorWithCode(code, message);
    // The error is built off the main thread and delivered on it; the slot is checked again there.
    platform::DispatchQueue::main().async([slot, error, requestID] {
        if (slot)
            slot->SDKCoreRequestDidFailWithError(error, requestID);
    });
}

void VODSDKCoreController::failAllBuildAdURLDelegates(int code, const QString& message)
{
    // IDs are copied first and each one is taken separately, so an answer that arrives in between
    // takes its slot first and that ID is skipped.
    const QStringList ids = lockQueue_->syncValue([this] { return pendingBuildAdURLDelegates_.keys(); });
    for (const QString& id : ids)
        failBuildAdURLDelegate(id, code, message);
}

void VODSDKCoreController::SDKCoreVMSGHandlerLoadAdParameters(VODSDKCoreVMSGHandler&, const QVariantMap& parameters,
                                                              const QString& requestID)
{
    const QPointer<VODSDKCoreControllerDelegate> slot = takeBuildAdURLDelegate(requestID);
    if (!slot)
        return;
    platform::DispatchQueue::main().async([slot, parameters, requestID] {
        if (slot)
            slot->loadAdURLWithParameters(parameters, requestID);
    });
}

void VODSDKCoreController::SDKCoreVMSGHandlerLoadAd(VODSDKCoreVMSGHandler&, const std::shared_ptr<VODAd>& ad,
                                                    const std::optional<QVariantMap>& headers, const QString& requestID)
{
    const QPointer<VODSDKCoreControllerDelegate> slot = takeBuildAdURLDelegate(requestID);
    if (!slot)
        return;
    platform::DispatchQueue::main().async([slot, ad, headers, requestID] {
        if (slot)
            slot->loadAd(ad, headers, requestID);
    });
}

void VODSDKCoreController::SDKCoreVMSGHandlerDidReceiveInvalidAdParameters(VODSDKCoreVMSGHandler&,
                                                                           const QVariantMap& parameters,
                                                                           const QString& requestID)
{
    // The parameters are logged even when no slot waits for this ID anymore.
    VODMacros::pubLog(QStringLiteral("Invalid Request: %1")
                          .arg(vod_JSONStringPretty(parameters, false).value_or(QStringLiteral("{}"))));
    const QPointer<VODSDKCoreControllerDelegate> slot = takeBuildAdURLDelegate(requestID);
    if (!slot)
        return;
    platform::DispatchQueue::main().async([slot, requestID] {
        if (slot)
            slot->invalidJavaScriptRequest(requestID);
    });
}

void VODSDKCoreController::SDKCoreVMSGHandlerDidFailToDecodeAd(VODSDKCoreVMSGHandler&, const QString& requestID,
                                                               const QString& reason)
{
    failBuildAdURLDelegate(requestID, kVODErrorReceivedInvalidResponse,
                           QStringLiteral("The SDK core page sent an ad that cannot be read (%1).").arg(reason));
}

void VODSDKCoreController::SDKCoreVMSGHandlerLoadSDKConstants(VODSDKCoreVMSGHandler&, const QVariantMap& constants)
{
    auto path = [&constants](const char* key) { return webURLConstant(constants, QString::fromLatin1(key)); };
    VODMRAIDInterceptor::setBannerImplementationPath(path("mraid_banner_path"));
    VODMRAIDInterceptor::setInterstitialImplementationPath(path("mraid_interstitial_path"));
    VODMRAIDInterceptor::setExpandedBannerImplementationPath(path("mraid_expanded_banner_path"));
    // Here the value is converted, so the string "1" or the int 1 disallow, and any other value,
    // including a missing key, allows. The three path setters above receive nothing when their
    // constant is missing or is not a web URL.
    if (constants.value(QStringLiteral("mraid_disable_redirect")).toString() == QLatin1String("1"))
        VODMRAIDInterceptor::disallow();
    else
        VODMRAIDInterceptor::allow();

    // The intervals change only when the key is present. The value must be JSON text for a list
    // made only of numbers, such as "[1000, 2000]"; "[]" stores an empty list, and anything else
    // clears the stored intervals.
    if (constants.contains(QStringLiteral("active_view_sampling_intervals"))) {
        std::optional<QVariantList> intervals;
        const std::optional<QVariant> decoded =
            vod_decodedJSONObjectError(constants.value(QStringLiteral("active_view_sampling_intervals")).toString());
        if (decoded && decoded->typeId() == QMetaType::QVariantList) {
            const QVariantList list = decoded->toList();
            if (std::all_of(list.cbegin(), list.cend(), [](const QVariant& v) { return vod_isNumberValue(v); }))
                intervals = list;
        }
        setActiveViewMonitorRefreshIntervals(intervals);
    }
    // Negative sizes are ignored, and 0 is accepted.
    if (const std::optional<int> size = integerConstant(constants, QStringLiteral("discardable_storekitcontroller_cache_size"));
        size && *size >= 0)
        VODApplication::sharedApplication().setDiscardableStoreProductViewControllerAppCacheMaxSize(*size);

    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // A missing or malformed value leaves the earlier stored default in place. The capacity is
    // stored as normalized decimal text, so " 042 " becomes "42".
    if (const auto v = webURLConstant(constants, QStringLiteral("bad_ad_report_path")))
        defaults.setObject(QStringLiteral("bad_ad_report_path"), *v);
    if (const auto v = domainListConstant(constants, QStringLiteral("as_domains")))
        defaults.setObject(QStringLiteral("as_domains"), *v);
    if (const auto v = webURLConstant(constants, QStringLiteral("native_ad_support_url")))
        defaults.setObject(QStringLiteral("native_ad_support_url"), *v);
    if (const auto v = integerConstant(constants, QStringLiteral("vod_web_view_cache_max_capacity")))
        defaults.setObject(QStringLiteral("vod_web_view_cache_max_capacity"), QString::number(*v));

    // Cleared asynchronously, and set to true again by the next reload in
    // refreshActiveWebViewSDKCore.
    lockQueue_->async([self = shared_from_this()] { self->SDKConstantsNeedReload_ = false; });
}

// ------------------------------------------------------------------ state

std::optional<QVariantList> VODSDKCoreController::activeViewMonitorRefreshIntervals() const
{
    return lockQueue_->syncValue([this] { return activeViewMonitorRefreshIntervals_; });
}

void VODSDKCoreController::setActiveViewMonitorRefreshIntervals(const std::optional<QVariantList>& intervals)
{
    // Asynchronous, but lockQueue_ is serial, so a getter called after this on the same thread
    // sees the new value.
    lockQueue_->async([self = shared_from_this(), intervals] { self->activeViewMonitorRefreshIntervals_ = intervals; });
}

bool VODSDKCoreController::SDKConstantsNeedReload() const
{
    return lockQueue_->syncValue([this] { return SDKConstantsNeedReload_; });
}

quint64 VODSDKCoreController::lastWebViewRefreshTimestamp() const
{
    return lockQueue_->syncValue([this] { return lastWebViewRefreshTimestamp_; });
}

int VODSDKCoreController::pendingActiveWebViewLoadDelegateCount() const
{
    return lockQueue_->syncValue([this] { return int(pendingActiveWebViewLoadDelegates_.size()); });
}

int VODSDKCoreController::pendingBuildAdURLDelegateCount() const
{
    return lockQueue_->syncValue([this] { return int(pendingBuildAdURLDelegates_.size()); });
}

// ------------------------------------------------------- viewability views

std::shared_ptr<VODSDKCoreWebView> VODSDKCoreController::nextSDKCoreWebView()
{
    // The cache is pruned first. A new view is always created and loaded here; cached views are
    // only kept alive, never handed out again.
    removeFinishedActiveViewWebViews();
    std::shared_ptr<VODSDKCoreWebView> coreWebView = VODSDKCoreWebView::create();
    coreWebView->refreshSDKCore();
    return coreWebView;
}

void VODSDKCoreController::finishedUsingSDKCoreWebView(const std::shared_ptr<VODSDKCoreWebView>& coreWebView)
{
    if (!coreWebView)
        return;
    VODWebView* view = coreWebView->webView();
    // A view with no web view, or whose unload ping has arrived, is simply released; any other
    // view is cached until its ping arrives.
    if (view && !view->activeViewUnloadPingReceived())
        cacheRunningActiveViewWebView(coreWebView);
}

void VODSDKCoreController::cacheRunningActiveViewWebView(const std::shared_ptr<VODSDKCoreWebView>& coreWebView)
{
    // The async append is queued before the synchronous prune on the same serial queue, so the new
    // view is counted when pruning.
    lockQueue_->async([self = shared_from_this(), coreWebView] { self->activeViewSDKCoreWebViews_.append(coreWebView); });
    removeFinishedActiveViewWebViews();
}

void VODSDKCoreController::removeFinishedActiveViewWebViews()
{
    QList<std::shared_ptr<VODSDKCoreWebView>> dropped;
    lockQueue_->sync([&] {
        QList<std::shared_ptr<VODSDKCoreWebView>> kept;
        // Walks the list from its end and keeps the first four live views it meets. For example,
        // six live views leave four kept and two dropped.
        for (auto it = activeViewSDKCoreWebViews_.crbegin(); it != activeViewSDKCoreWebViews_.crend(); ++it) {
            VODWebView* view = (*it)->webView();
            if (!view || view->activeViewUnloadPingReceived())
                continue;
            if (kept.size() < kMaximumCachedActiveViewWebViews)
                kept.append(*it);
            else
                dropped.append(*it);
        }
        activeViewSDKCoreWebViews_ = kept;
    });
    // Dropped views are marked as unloaded first, so finishedUsingSDKCoreWebView releases them
    // instead of caching them again. This runs outside the lock because caching takes the lock
    // again.
    for (const auto& coreWebView : dropped) {
        if (VODWebView* view = coreWebView->webView())
            view->setActiveViewUnloadPingReceived(true);
        finishedUsingSDKCoreWebView(coreWebView);
    }
}

int VODSDKCoreController::cachedActiveViewWebViewCount() const
{
    return lockQueue_->syncValue([this] { return int(activeViewSDKCoreWebViews_.size()); });
}
