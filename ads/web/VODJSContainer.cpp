/*
 * Keeps a hidden web view that loads a remote page and runs JavaScript in it, falling back to the
 * embedded HTML when the remote load fails or times out. Instances come only from initWithURL,
 * which owns them through shared_ptr so callbacks can hold weak references. The flow is
 * setUpOnMain, then loadRemotePage, then the web view's finish or fail callbacks; a failure loads
 * the fallback, and while waitsForRemotePage is set, failed remote loads are retried with growing
 * delays. Scripts arriving before a suitable page has loaded wait in a bounded queue and run after
 * the next load. Load flags, counters and the queue are shared across threads behind the serial
 * lockQueue_; the web view, load generation and retry flag are used on the main thread.
 */
#include "ads/web/VODJSContainer.h"

#include "ads/core/VODMacros.h"
#include "ads/web/VODNotification.h"

#include <algorithm>

// Starts at the first delay and doubles for each further failure, capped at the maximum: with a
// first delay F, one failure gives F, two give 2F, three give 4F. Zero or negative counts give F,
// and the loop stops at the cap, so a large count cannot overflow.
int VODJSContainer::retryDelayMilliseconds(int failedAttempts)
{
    qint64 delay = kFirstRetryDelayMilliseconds;
    for (int i = 1; i < failedAttempts && delay < kMaximumRetryDelayMilliseconds; ++i)
        delay *= 2;
    return int(std::min<qint64>(delay, kMaximumRetryDelayMilliseconds));
}

std::shared_ptr<VODJSContainer> VODJSContainer::initWithURL(const QUrl& url, const QByteArray& fallbackData,
                                                            platform::WebView* webView)
{
    // Its web view lives on the main thread and calls back into it there, so
    // it goes away there too, whichever thread lets go of it last.
    std::shared_ptr<VODJSContainer> container(new VODJSContainer(url, fallbackData), [](VODJSContainer* c) {
        if (platform::DispatchQueue::isMainThread())
            delete c;
        else
            platform::DispatchQueue::main().async([c] { delete c; });
    });
    if (platform::DispatchQueue::isMainThread()) {
        container->setUpOnMain(webView);
    } else {
        // Guarded so a view destroyed before the main thread runs reaches setUpOnMain as null, and
        // a fresh view is made instead.
        QPointer<platform::WebView> given(webView);
        // The container owns the given view: if the container is gone before setup runs, nothing
        // else will delete the view, so it is deleted here.
        platform::DispatchQueue::main().async([weak = std::weak_ptr<VODJSContainer>(container), given] {
            if (std::shared_ptr<VODJSContainer> self = weak.lock())
                self->setUpOnMain(given.data());
            else
                delete given.data();
        });
    }
    return container;
}

VODJSContainer::VODJSContainer(const QUrl& url, const QByteArray& fallbackData)
    : lockQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.js-container"))),
      remoteURL_(url),
      fallbackData_(fallbackData)
{
}

VODJSContainer::~VODJSContainer()
{
    // The delegate is cleared first so the dying view cannot call back into a half-destroyed
    // container.
    if (webView_) {
        webView_->setDelegate(nullptr);
        delete webView_.data();
    }
}

void VODJSContainer::setUpOnMain(platform::WebView* webView)
{
    // With no view given, a hidden zero-frame view is created.
    webView_ = webView ? webView : platform::WebView::create(QRectF());
    webView_->setHidden(true);
    // Set before loading so the first callbacks of the load already arrive here.
    webView_->setDelegate(this);
    loadRemotePage();
}

void VODJSContainer::loadRemotePage()
{
    if (invalidated_ || !webView_)
        return;
    // Each load takes a new number, so a timeout armed by an older load finds a newer number and
    // does nothing; for example, timer 3 firing after the fallback moved the number to 4 is
    // ignored.
    const int generation = ++loadGeneration_;
    // Set before load() so the start callbacks of this load are seen as part of the container's
    // own sequence.
    lockQueue_->sync([this] {
        initialLoadSequence_ = true;
        failureLoadSequence_ = false;
    });
    webView_->load(remoteURL_);
    // Held weakly so a pending timeout never keeps the container alive.
    platform::DispatchQueue::main().asyncAfter(kLoadTimeoutMilliseconds, [weak = weak_from_this(), generation] {
        if (std::shared_ptr<VODJSContainer> self = weak.lock())
            self->loadTimedOut(generation);
    });
}

void VODJSContainer::loadTimedOut(int generation)
{
    // Fires only while this same remote load is still the initial sequence; a finished or failed
    // load has already cleared it.
    if (generation != loadGeneration_ || !webView_ || !isInitialLoadSequence())
        return;
    // A stopped load reports nothing of its own: this is its failure.
    webView_->stopLoading();
    // The made-up timeout error takes the same path as a real failure, so the fallback loads.
    webViewDidFailLoadWithError(webView_, platform::Error(platform::WebView::ErrorDomain, platform::WebView::ErrorTimedOut,
                                                          {{platform::Error::LocalizedDescriptionKey,
                                                            QStringLiteral("The request timed out.")},
                                                           {platform::WebView::FailingURLStringKey,
                                                            remoteURL_.toString()}}));
}

bool VODJSContainer::invokeJavaScriptFromString(const QString& expression)
{
    bool issue = false;
    int dropped = 0;
    lockQueue_->sync([&] {
        // A script runs at once only if some page has loaded and either the container does not
        // wait for the remote page or the remote page is that page; otherwise it is queued.
        if (loaded_ && (!waitsForRemotePage_ || remotePageLoaded_)) {
            issue = true;
            return;
        }
        pendingExpressions_.append(expression);
        // The queue keeps the newest scripts: adding one beyond kMaximumPendingExpressions pushes
        // out the oldest.
        while (pendingExpressions_.size() > kMaximumPendingExpressions) {
            pendingExpressions_.removeFirst();
            ++dropped;
        }
    });
    // Logged outside the lock, with the URL's query and user info removed.
    if (dropped)
        VODMacros::pubLog(QStringLiteral("Dropped the oldest script waiting for %1: the page has not loaded and %2 scripts "
                                         "are waiting.")
                              .arg(remoteURL_.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo))
                              .arg(kMaximumPendingExpressions));
    // Returns false for a queued script, which may still run later or be dropped.
    if (issue)
        evaluateOnMain({expression});
    return issue;
}

void VODJSContainer::evaluateOnMain(const QStringList& expressions)
{
    if (expressions.isEmpty())
        return;
    // Rescheduled on the main thread, where the web view lives, through a weak reference.
    if (!platform::DispatchQueue::isMainThread()) {
        platform::DispatchQueue::main().async([weak = weak_from_this(), expressions] {
            if (std::shared_ptr<VODJSContainer> self = weak.lock())
                self->evaluateOnMain(expressions);
        });
        return;
    }
    for (const QString& e : expressions) {
        if (webView_)
            webView_->evaluate(e);
    }
}

void VODJSContainer::evaluateJavaScriptFromString(const QString& expression, QObject* receiver,
                                                  std::function<void(const QString&)> callback)
{
    if (!platform::DispatchQueue::isMainThread()) {
        QPointer<QObject> target(receiver);
        // Tells "no receiver given" apart from "receiver destroyed meanwhile": only in the second
        // case is the call dropped.
        const bool hasReceiver = receiver != nullptr;
        platform::DispatchQueue::main().async(
            [weak = weak_from_this(), expression, target, hasReceiver, callback = std::move(callback)]() mutable {
                std::shared_ptr<VODJSContainer> self = weak.lock();
                if (self && (!hasReceiver || target))
                    self->evaluateJavaScriptFromString(expression, target.data(), std::move(callback));
            });
        return;
    }
    if (!webView_)
        return;
    // The result reaches the callback as a string; a null callback ignores it.
    webView_->evaluate(expression, receiver, [callback = std::move(callback)](const QVariant& result) {
        if (callback)
            callback(result.toString());
    });
}

VODJSContainerDelegate* VODJSContainer::delegate() const { return delegate_.get(); }

void VODJSContainer::setDelegate(VODJSContainerDelegate* delegate) { delegate_.set(delegate); }

void VODJSContainer::setWaitsForRemotePage(bool on)
{
    lockQueue_->sync([this, on] { waitsForRemotePage_ = on; });
    // Rechecked on the main thread: turning waiting off can release scripts held while only the
    // fallback had loaded, and turning it on after a failure can start a retry.
    platform::DispatchQueue::main().async([weak = weak_from_this()] {
        std::shared_ptr<VODJSContainer> self = weak.lock();
        if (!self)
            return;
        // The fallback may run what was held for the remote page now, or
        // the remote page is to be tried again.
        QStringList run;
        self->lockQueue_->sync([&] {
            if (self->loaded_ && (!self->waitsForRemotePage_ || self->remotePageLoaded_))
                run.swap(self->pendingExpressions_);
        });
        self->evaluateOnMain(run);
        self->scheduleRetryIfNeeded();
    });
}

bool VODJSContainer::waitsForRemotePage() const
{
    return lockQueue_->syncValue([this] { return waitsForRemotePage_; });
}

void VODJSContainer::invalidate()
{
    if (!platform::DispatchQueue::isMainThread()) {
        platform::DispatchQueue::main().async([weak = weak_from_this()] {
            if (std::shared_ptr<VODJSContainer> self = weak.lock())
                self->invalidate();
        });
        return;
    }
    // invalidated_ stops later loads and retries, and the generation bump disarms any pending
    // timeout.
    invalidated_ = true;
    ++loadGeneration_;
    if (webView_) {
        webView_->setDelegate(nullptr);
        delete webView_.data();
    }
}

bool VODJSContainer::isLoaded() const
{
    // Each of these reads goes through lockQueue_, so any thread may call them.
    return lockQueue_->syncValue([this] { return loaded_; });
}

bool VODJSContainer::isRemotePageLoaded() const
{
    return lockQueue_->syncValue([this] { return remotePageLoaded_; });
}

bool VODJSContainer::isInitialLoadSequence() const
{
    return lockQueue_->syncValue([this] { return initialLoadSequence_; });
}

bool VODJSContainer::isFailureLoadSequence() const
{
    return lockQueue_->syncValue([this] { return failureLoadSequence_; });
}

int VODJSContainer::pendingExpressionCount() const
{
    return lockQueue_->syncValue([this] { return int(pendingExpressions_.size()); });
}

int VODJSContainer::failedRemoteLoadCount() const
{
    return lockQueue_->syncValue([this] { return failedRemoteLoads_; });
}

bool VODJSContainer::webViewShouldStartLoadWithRequest(platform::WebView*, const platform::WebRequest& request,
                                                       int navigationType)
{
    // A message never loads: let through, its failed load would count as
    // the page's own.
    const bool message = VODNotification::isNotificationURL(request.url);
    // During the container's own remote or fallback load, the delegate is not asked; only message
    // URLs are refused.
    const bool inSequence = lockQueue_->syncValue([this] { return initialLoadSequence_ || failureLoadSequence_; });
    if (inSequence)
        return !message;
    bool allowed = true;
    if (VODJSContainerDelegate* d = delegate())
        allowed = d->containerShouldStartLoadWithRequest(*this, request, navigationType);
    return allowed && !message;
}

void VODJSContainer::webViewDidStartLoad(platform::WebView*)
{
    // The delegate hears of starts only for navigations outside the container's own load
    // sequences.
    const bool inSequence = lockQueue_->syncValue([this] { return initialLoadSequence_ || failureLoadSequence_; });
    if (inSequence)
        return;
    if (VODJSContainerDelegate* d = delegate())
        d->didStartLoadInJSContainer(*this);
}

void VODJSContainer::webViewDidFinishLoad(platform::WebView*)
{
    // The delegate may let go of the container; one already let go of
    // hears nothing more.
    const std::shared_ptr<VODJSContainer> self = weak_from_this().lock();
    if (!self)
        return;
    QStringList run;
    lockQueue_->sync([&] {
        // Finishing during the initial sequence means the remote page itself loaded, so its
        // failure count resets; finishing after a failure means the fallback loaded, which sets
        // loaded_ but not remotePageLoaded_.
        if (initialLoadSequence_) {
            remotePageLoaded_ = true;
            failedRemoteLoads_ = 0;
        }
        initialLoadSequence_ = false;
        failureLoadSequence_ = false;
        loaded_ = true;
        if (!waitsForRemotePage_ || remotePageLoaded_)
            run.swap(pendingExpressions_);
    });
    evaluateOnMain(run);
    if (VODJSContainerDelegate* d = delegate())
        d->didFinishLoadInJSContainer(*this);
    // After a fallback load with waiting on and failures counted, this arms the next remote
    // attempt.
    scheduleRetryIfNeeded();
}

void VODJSContainer::webViewDidFailLoadWithError(platform::WebView*, const platform::Error&)
{
    // Only the remote page's own load falls back; a later failure (the
    // fallback's too) leaves things as they are.
    bool fallBack = false;
    lockQueue_->sync([&] {
        // Failures outside the initial sequence change no state.
        if (!initialLoadSequence_)
            return;
        initialLoadSequence_ = false;
        failureLoadSequence_ = true;
        ++failedRemoteLoads_;
        fallBack = true;
    });
    if (fallBack && webView_) {
        // Moves the generation on so the failed load's pending timeout cannot act on the fallback.
        ++loadGeneration_;
        webView_->loadHTML(QString::fromUtf8(fallbackData_), remoteURL_);
    }
    // Called on every failure; it decides for itself whether a retry is due.
    scheduleRetryIfNeeded();
}

void VODJSContainer::scheduleRetryIfNeeded()
{
    // retryScheduled_ keeps at most one retry timer pending.
    if (invalidated_ || retryScheduled_ || !webView_)
        return;
    int failures = 0;
    const bool needed = lockQueue_->syncValue([&] {
        failures = failedRemoteLoads_;
        // Retry only while waiting for the remote page, that page has not loaded, no remote load
        // is in progress and at least one attempt failed.
        return waitsForRemotePage_ && !remotePageLoaded_ && !initialLoadSequence_ && failures > 0;
    });
    if (!needed)
        return;
    retryScheduled_ = true;
    platform::DispatchQueue::main().asyncAfter(retryDelayMilliseconds(failures), [weak = weak_from_this()] {
        std::shared_ptr<VODJSContainer> self = weak.lock();
        if (!self)
            return;
        // Cleared before loading so a failure of this attempt can schedule the next one, with a
        // longer delay.
        self->retryScheduled_ = false;
        self->loadRemotePage();
    });
}
