/*
 * Keeps a hidden web view that holds the SDK core page and relays the page's messages.
 * VODSDKCoreVMSGHandler turns page actions into delegate calls posted to the main thread.
 * VODSDKCoreWebView guards state_, pending script commands and one-time observers on the serial
 * lockQueue_, and runs reloads and script flushes on the serial commandQueue_. It touches the web
 * view, loadGeneration_ and the page-lost handler only on the main thread. A refresh moves the
 * state to Loading; the web view's finish or fail callbacks, or a time-out, move it to Loaded or
 * Failed. Each of those ends wakes registered observers once, and a finished load also flushes
 * waiting commands.
 */
#include "ads/core/VODSDKCoreWebView.h"

#include "ads/core/NSString+VODJSONAdditions.h"
#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "ads/core/VODAd.h"
#include "ads/web/VODNotification.h"
#include "ads/web/VODWebViewDelegateImpl.h"

#include "platform/foundation/Config.h"
#include "platform/web/WebView.h"

namespace {

// A core page that neither loads nor fails within this many seconds counts
// as failed, so requests waiting for it hear back and the next one reloads.
int coreLoadTimeoutMilliseconds()
{
    bool ok = false;
    const double seconds =
        platform::Config::value(QStringLiteral("ads.core_page_load_timeout"), QStringLiteral("30")).toDouble(&ok);
    // Seconds become milliseconds: "2.5" gives 2500, while a zero, negative or unparsable value
    // falls back to 30000.
    return ok && seconds > 0 ? int(seconds * 1000) : 30000;
}

bool isSameURL(const QUrl& a, const QUrl& b)
{
    return a.isValid() && b.isValid() && a.adjusted(QUrl::StripTrailingSlash) == b.adjusted(QUrl::StripTrailingSlash);
}

} // namespace

// ----------------------------------------------------------- message handler

VODSDKCoreVMSGHandler::ActionSelectors VODSDKCoreVMSGHandler::actionSelectorDictionary()
{
    // Pairs each page action name with the name of the Q_INVOKABLE method below that handles it.
    // The table is built once, on the first call, and the constructor hands it to the base class.
    static const ActionSelectors table{
        {QStringLiteral("loadAdURL"), QByteArrayLiteral("didReceiveloadAdURLAction")},
        {QStringLiteral("loadAd"), QByteArrayLiteral("didReceiveLoadAdAction")},
        {QStringLiteral("invalidRequest"), QByteArrayLiteral("didReceiveInvalidAdRequestAction")},
        {QStringLiteral("loadSdkConstants"), QByteArrayLiteral("didReceiveloadSDKConstantsAction")},
    };
    return table;
}

VODSDKCoreVMSGHandler::VODSDKCoreVMSGHandler(QObject* parent) : VODVMSGHandler(actionSelectorDictionary(), parent) {}

void VODSDKCoreVMSGHandler::onMainQueue(std::function<void(VODSDKCoreVMSGHandlerDelegate&)> call)
{
    // The guard notes whether the handler was destroyed before the queued call runs; the lambdas
    // passed in capture this, so they must not run after that.
    QPointer<VODSDKCoreVMSGHandler> self(this);
    platform::DispatchQueue::main().async([self, call = std::move(call)] {
        if (!self)
            return;
        // The delegate is looked up when the call runs, not when it was queued, so a delegate set
        // or released in between is the one that counts; with no delegate the call is dropped.
        if (std::shared_ptr<VODSDKCoreVMSGHandlerDelegate> d = self->delegate())
            call(*d);
    });
}

void VODSDKCoreVMSGHandler::didReceiveloadAdURLAction(const QVariantMap& arguments)
{
    const QVariantMap parameters = parametersFromArguments(arguments);
    // A missing request_id gives an empty string, which is passed on as it is.
    const QString requestID = parameters.value(QStringLiteral("request_id")).toString();
    onMainQueue([this, parameters, requestID](VODSDKCoreVMSGHandlerDelegate& d) {
        d.SDKCoreVMSGHandlerLoadAdParameters(*this, parameters, requestID);
    });
}

void VODSDKCoreVMSGHandler::didReceiveInvalidAdRequestAction(const QVariantMap& arguments)
{
    const QVariantMap parameters = parametersFromArguments(arguments);
    const QString requestID = parameters.value(QStringLiteral("request_id")).toString();
    onMainQueue([this, parameters, requestID](VODSDKCoreVMSGHandlerDelegate& d) {
        d.SDKCoreVMSGHandlerDidReceiveInvalidAdParameters(*this, parameters, requestID);
    });
}

void VODSDKCoreVMSGHandler::didReceiveloadSDKConstantsAction(const QVariantMap& arguments)
{
    const QVariantMap parameters = parametersFromArguments(arguments);
    onMainQueue([this, parameters](VODSDKCoreVMSGHandlerDelegate& d) { d.SDKCoreVMSGHandlerLoadSDKConstants(*this, parameters); });
}

void VODSDKCoreVMSGHandler::didReceiveLoadAdAction(const QVariantMap& arguments)
{
    const QVariantMap parameters = parametersFromArguments(arguments);
    const QString requestID = parameters.value(QStringLiteral("request_id")).toString();
    std::optional<QVariantMap> headers;
    QString failure;
    // The header is optional. A header that decodes to something other than a JSON object is
    // ignored and leaves headers empty, while one that fails to decode fails the whole message.
    if (parameters.contains(QStringLiteral("header"))) {
        platform::Error error;
        const std::optional<QVariant> decoded =
            vod_decodedJSONObjectError(parameters.value(QStringLiteral("header")).toString(), &error);
        if (!decoded)
            failure = QStringLiteral("header: %1").arg(error.localizedDescription());
        else if (decoded->typeId() == QMetaType::QVariantMap)
            headers = decoded->toMap();
    }
    std::shared_ptr<VODAd> ad;
    // Skipped once the header has failed, so the delegate hears only the first reason.
    if (failure.isEmpty()) {
        platform::Error error;
        const std::optional<QVariant> decoded =
            vod_decodedJSONObjectError(parameters.value(QStringLiteral("ad")).toString(), &error);
        // The ad must decode to a JSON object; any other JSON value is reported like a decode
        // failure.
        if (!decoded)
            failure = QStringLiteral("ad: %1").arg(error.localizedDescription());
        else if (decoded->typeId() != QMetaType::QVariantMap)
            failure = QStringLiteral("ad: not a JSON object");
        else
            ad = std::make_shared<VODAd>(decoded->toMap());
    }
    // Each loadAd message queues exactly one delegate call, either a failure or a load, so the
    // request behind requestID gets an answer whenever a delegate exists.
    if (!failure.isEmpty()) {
        onMainQueue([this, requestID, failure](VODSDKCoreVMSGHandlerDelegate& d) {
            d.SDKCoreVMSGHandlerDidFailToDecodeAd(*this, requestID, failure);
        });
        return;
    }
    onMainQueue([this, ad, headers, requestID](VODSDKCoreVMSGHandlerDelegate& d) {
        d.SDKCoreVMSGHandlerLoadAd(*this, ad, headers, requestID);
    });
}

// ------------------------------------------------------------ core web view

std::shared_ptr<VODSDKCoreWebView> VODSDKCoreWebView::create()
{
    // Its web view lives on the main thread and calls back into it there, so
    // it goes away there too, whichever queue lets go of it last.
    return std::shared_ptr<VODSDKCoreWebView>(new VODSDKCoreWebView, [](VODSDKCoreWebView* view) {
        if (platform::DispatchQueue::isMainThread())
            delete view;
        else
            platform::DispatchQueue::main().async([view] { delete view; });
    });
}

// lockQueue_ serialises access to state_, the command list and the observers; commandQueue_ keeps
// reloads and script flushes in order with one another.
VODSDKCoreWebView::VODSDKCoreWebView()
    : lockQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.sdk-core-web-view"))),
      commandQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.sdk-core-web-view-js"))),
      webViewDelegate_(std::make_unique<VODWebViewDelegateImpl>()),
      handler_(std::make_unique<VODSDKCoreVMSGHandler>())
{
    // The SDK's own page answers through iframes.
    webViewDelegate_->setAcceptsMessagesFromSubFrames(true);
    // The constructor blocks until the main thread has made the web view, so webView_ is set
    // before create returns.
    platform::runSynchronouslyOnMainThread([this] {
        webView_ = new VODWebView(QRectF(0, 0, 320, 50));
        webView_->setHidden(true);
        // The view reports its loads back to this object through the VODWebViewDelegate overrides
        // below.
        webView_->setDelegate(this);
    });
}

VODSDKCoreWebView::~VODSDKCoreWebView()
{
    // The delegate is cleared before the view is deleted so the dying view does not call back into
    // this half-destroyed object; the deleter in create brings this to the main thread, where the
    // view lives.
    if (webView_) {
        webView_->setDelegate(nullptr);
        delete webView_.data();
    }
}

QUrl VODSDKCoreWebView::SDKCoreURL() { return QUrl(vod_sdkJavaScriptURLString()); }

void VODSDKCoreWebView::refreshSDKCore()
{
    // Loading from now on, so that no one waiting takes the old state.
    lockQueue_->sync([this] { state_ = Loading; });
    // The queued work holds only a weak reference, so it neither reloads nor keeps alive a view
    // that was released before it runs.
    std::weak_ptr<VODSDKCoreWebView> weak = weak_from_this();
    commandQueue_->async([weak] {
        std::shared_ptr<VODSDKCoreWebView> self = weak.lock();
        if (!self)
            return;
        // Capturing self by reference works here because runSynchronouslyOnMainThread returns only
        // after the block has run.
        platform::runSynchronouslyOnMainThread([&self, weak] {
            // Each load gets a new generation, and the time-out queued below carries it. Any
            // finish, failure or later refresh bumps the counter, so an old time-out finds a
            // mismatch. Example: a refresh takes generation 4, the page finishes and bumps it to
            // 5, and the timer arriving with 4 does nothing.
            const int generation = ++self->loadGeneration_;
            if (self->webView_)
                self->webView_->loadRequest(SDKCoreURL());
            platform::DispatchQueue::main().asyncAfter(coreLoadTimeoutMilliseconds(), [weak, generation] {
                if (std::shared_ptr<VODSDKCoreWebView> s = weak.lock())
                    s->loadTimedOut(generation);
            });
        });
    });
}

int VODSDKCoreWebView::state() const
{
    // Blocks the caller until lockQueue_ has run everything queued before this read, so earlier
    // setState calls are seen.
    return lockQueue_->syncValue([this] { return state_; });
}

bool VODSDKCoreWebView::hasSDKCoreLoadedAtLeastOnce() const
{
    return lockQueue_->syncValue([this] { return hasSDKCoreLoadedAtLeastOnce_; });
}

void VODSDKCoreWebView::setState(int state)
{
    // Queued without waiting; because lockQueue_ is serial, any later read on it sees the new
    // state.
    lockQueue_->async([weak = weak_from_this(), state] {
        if (std::shared_ptr<VODSDKCoreWebView> self = weak.lock())
            self->state_ = state;
    });
}

int VODSDKCoreWebView::pendingCommandCount() const
{
    return lockQueue_->syncValue([this] { return int(pendingJSCommands_.size()); });
}

void VODSDKCoreWebView::setPageLostHandler(std::function<void()> handler) { pageLostHandler_ = std::move(handler); }

void VODSDKCoreWebView::addObserverForOneTimeNotification(const std::weak_ptr<VODSDKCoreWebViewNotification>& observer)
{
    lockQueue_->async([weak = weak_from_this(), observer] {
        std::shared_ptr<VODSDKCoreWebView> self = weak.lock();
        if (!self)
            return;
        // Observers are compared by raw pointer. One already registered, already released or null
        // is not added.
        const VODSDKCoreWebViewNotification* raw = observer.lock().get();
        bool known = false;
        for (const auto& o : self->SDKCoreObservers_)
            known = known || o.lock().get() == raw;
        if (raw && !known)
            self->SDKCoreObservers_.push_back(observer);
        // An observer arriving after the load has ended would otherwise wait for the next load, so
        // every registered observer is notified at once. The notify call takes lockQueue_ through
        // sync, so it runs from the global queue rather than inside this block.
        if (self->state_ == Loaded || self->state_ == Failed) {
            platform::DispatchQueue::global().async(
                [weak = std::weak_ptr<VODSDKCoreWebView>(self)] {
                    if (std::shared_ptr<VODSDKCoreWebView> s = weak.lock())
                        s->notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
                });
        }
    });
}

void VODSDKCoreWebView::removeObserver(const VODSDKCoreWebViewNotification* observer)
{
    lockQueue_->sync([this, observer] {
        // Entries whose observer has gone are pruned as well as the given observer.
        std::erase_if(SDKCoreObservers_, [observer](const std::weak_ptr<VODSDKCoreWebViewNotification>& o) {
            const auto locked = o.lock();
            return !locked || locked.get() == observer;
        });
    });
}

void VODSDKCoreWebView::notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished()
{
    std::vector<std::weak_ptr<VODSDKCoreWebViewNotification>> observers;
    // Swapping empties the list, which makes each registration one-time; observers added after
    // this point wait for the next end of a load.
    lockQueue_->sync([this, &observers] { observers.swap(SDKCoreObservers_); });
    std::weak_ptr<VODSDKCoreWebView> weak = weak_from_this();
    for (const auto& observer : observers) {
        // Each observer gets its own main-thread task and is skipped if it or the view has gone by
        // then.
        platform::DispatchQueue::main().async([weak, observer] {
            std::shared_ptr<VODSDKCoreWebView> self = weak.lock();
            std::shared_ptr<VODSDKCoreWebViewNotification> o = observer.lock();
            if (self && o)
                o->didFinishLoadingSDKCoreInSDKCoreWebView(*self);
        });
    }
}

void VODSDKCoreWebView::executeJavaScriptCommand(const QString& command, std::function<void()> onDropped)
{
    lockQueue_->async([weak = weak_from_this(), command, onDropped = std::move(onDropped)]() mutable {
        std::shared_ptr<VODSDKCoreWebView> self = weak.lock();
        // Even when the view is gone, a given onDropped still runs, so its caller is told of the
        // drop.
        if (!self) {
            if (onDropped)
                platform::DispatchQueue::main().async(std::move(onDropped));
            return;
        }
        std::vector<std::function<void()>> dropped;
        // While the state is Failed the command is dropped at once; in NotLoaded and Loading it is
        // queued to wait for the page.
        if (self->state_ == Failed) {
            dropped.push_back(std::move(onDropped));
        } else {
            // Evicts the oldest commands until fewer than kMaximumPendingCommands remain. Example:
            // with 50 waiting, the first one's onDropped is queued and the new command becomes the
            // 50th.
            while (int(self->pendingJSCommands_.size()) >= kMaximumPendingCommands) {
                dropped.push_back(std::move(self->pendingJSCommands_.front().onDropped));
                self->pendingJSCommands_.erase(self->pendingJSCommands_.begin());
            }
            self->pendingJSCommands_.push_back({command, std::move(onDropped)});
        }
        // Drop callbacks are posted to the main thread rather than run inside this lockQueue_
        // block.
        for (auto& f : dropped) {
            if (f)
                platform::DispatchQueue::main().async(std::move(f));
        }
        // A flush is requested every time; it takes nothing unless the page is Loaded.
        self->executePendingJavaScriptCommands();
    });
}

void VODSDKCoreWebView::executePendingJavaScriptCommands()
{
    // Flushes go through the serial commandQueue_, so one flush finishes evaluating before the
    // next takes commands, and scripts run in the order they were queued.
    commandQueue_->async([weak = weak_from_this()] {
        if (std::shared_ptr<VODSDKCoreWebView> self = weak.lock())
            self->dispatchPendingJavaScriptCommands();
    });
}

void VODSDKCoreWebView::dispatchPendingJavaScriptCommands()
{
    std::vector<Command> commands;
    lockQueue_->sync([this, &commands] {
        // Commands are taken only once the state is Loaded; otherwise they stay until
        // webViewDidFinishLoad requests another flush.
        if (state_ == Loaded)
            commands.swap(pendingJSCommands_);
    });
    if (commands.empty())
        return;
    // Scripts are evaluated on the main thread, where the web view lives, and this queue waits
    // until all of them have run.
    platform::runSynchronouslyOnMainThread([this, &commands] {
        for (const Command& c : commands) {
            if (webView_)
                webView_->evaluate(c.script);
        }
    });
}

bool VODSDKCoreWebView::webViewShouldStartLoadWithRequest(VODWebView* webView, const platform::WebRequest& request,
                                                          int navigationType)
{
    // A navigation to the core page itself marks the state Loading.
    if (isSameURL(request.url, SDKCoreURL())) {
        setState(Loading);
    } else if (!(state() == Loaded && VODNotification::isNotificationURL(request.url))) {
        return false;
    }
    // A message the handler recognises is consumed and its navigation cancelled; any other request
    // goes to the default delegate.
    if (handler_->handleRequest(request.url, webView))
        return false;
    return webViewDelegate_->webViewShouldStartLoadWithRequest(webView, request, navigationType);
}

void VODSDKCoreWebView::webViewDidStartLoad(VODWebView* webView) { webViewDelegate_->webViewDidStartLoad(webView); }

void VODSDKCoreWebView::webViewDidFinishLoad(VODWebView* webView)
{
    // Only a load in progress becomes Loaded. A finish that arrives after a time-out or failure
    // set Failed leaves the state as it is, so the page stays failed until the next refresh.
    lockQueue_->sync([this] {
        if (state_ == Loading) {
            state_ = Loaded;
            hasSDKCoreLoadedAtLeastOnce_ = true;
        }
    });
    // Bumping the generation cancels the pending time-out of this load.
    ++loadGeneration_;
    webViewDelegate_->webViewDidFinishLoad(webView);
    // Waiting commands are flushed and observers told even when the state did not change; in that
    // case the flush takes nothing.
    executePendingJavaScriptCommands();
    notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
}

void VODSDKCoreWebView::webViewDidFailLoadWithError(VODWebView* webView, const platform::Error& error)
{
    // A load that fails while the page is coming up (an error status, a
    // failure after a redirect) and a crashed page both leave no page.
    const bool crashed = error.code == platform::WebView::ErrorWebContentProcessTerminated;
    const QUrl failing(error.userInfo.value(platform::WebView::FailingURLStringKey).toString());
    bool lost = false;
    lockQueue_->sync([&] {
        // A failure in another frame while the page is Loaded does not count unless the content
        // process crashed or the failing URL is the core page.
        if (state_ == Loading || crashed || isSameURL(failing, SDKCoreURL())) {
            // lost is true only on the move into Failed, so the page-lost handler runs once per
            // loss. Example: after a time-out set Failed, a later error for the same load finds
            // lost false.
            lost = state_ != Failed;
            state_ = Failed;
        }
    });
    // Cancels this load's time-out.
    if (lost)
        ++loadGeneration_;
    webViewDelegate_->webViewDidFailLoadWithError(webView, error);
    if (lost && pageLostHandler_)
        pageLostHandler_();
    // Observers are told on every failure callback, including ones that leave the state unchanged.
    notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
}

void VODSDKCoreWebView::loadTimedOut(int generation)
{
    // A time-out from an older generation belongs to a load that has already ended or been
    // replaced.
    if (generation != loadGeneration_)
        return;
    bool lost = false;
    lockQueue_->sync([&] {
        // Only a load still in progress fails here.
        if (state_ == Loading) {
            state_ = Failed;
            lost = true;
        }
    });
    if (!lost)
        return;
    // state_ is already Failed, so any failure callback that follows for this load finds lost
    // false and does not run the page-lost handler again.
    ++loadGeneration_;
    if (webView_)
        webView_->stopLoading();
    if (pageLostHandler_)
        pageLostHandler_();
    notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();
}
