#pragma once
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/WeakDelegate.h"
#include "platform/web/WebView.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class VODJSContainer;

// Told about a container's later navigations and every finished load, on
// the main thread. Every operation is optional.
class VODJSContainerDelegate {
public:
    virtual ~VODJSContainerDelegate() = default;
    virtual void didStartLoadInJSContainer(VODJSContainer& /*container*/) {}
    virtual void didFinishLoadInJSContainer(VODJSContainer& /*container*/) {}
    // Navigations after the page is up; without an answer they are allowed.
    virtual bool containerShouldStartLoadWithRequest(VODJSContainer& /*container*/,
                                                     const platform::WebRequest& /*request*/, int /*navigationType*/)
    {
        return true;
    }
};

// A hidden web view that loads a remote script page once, falls back to
// HTML of the caller's when that page cannot be loaded (with the remote URL
// as base URL), and then runs script expressions in it. Expressions sent
// before a page is up wait and run in order once it has loaded, before the
// delegate hears of the load.
//
// Usable from any thread: its state lives behind a serial queue and the web
// view is touched only on the main thread. Scripts never block: they are
// issued to the page, and results come back through callbacks.
class VODJSContainer : public platform::WebViewDelegate, public std::enable_shared_from_this<VODJSContainer> {
public:
    // A remote page that has neither loaded nor failed by then has failed.
    static constexpr int kLoadTimeoutMilliseconds = 5000;
    // Expressions waiting for a page; the oldest makes room for a newer one.
    static constexpr int kMaximumPendingExpressions = 100;
    // While the fallback shows in place of a remote page that is waited for,
    // the remote page is tried again after 5 s, then twice as long each
    // time, at most every 5 minutes.
    static constexpr int kFirstRetryDelayMilliseconds = 5000;
    static constexpr int kMaximumRetryDelayMilliseconds = 300000;
    static int retryDelayMilliseconds(int failedAttempts);

    // Starts loading the page at once (on the main thread; from another
    // thread, on its next turn). The web view, when given, becomes the
    // container's; by default a new one of zero size.
    static std::shared_ptr<VODJSContainer> initWithURL(const QUrl& url, const QByteArray& fallbackData,
                                                       platform::WebView* webView = nullptr);
    ~VODJSContainer() override;
    VODJSContainer(const VODJSContainer&) = delete;
    VODJSContainer& operator=(const VODJSContainer&) = delete;

    // Issues the expression to the page when one has loaded (true);
    // otherwise queues it (false).
    bool invokeJavaScriptFromString(const QString& expression);
    // Runs the expression in whatever page is there now; the result, as
    // text, reaches the callback later on the main thread (dropped when the
    // receiver or the container is gone).
    void evaluateJavaScriptFromString(const QString& expression, QObject* receiver,
                                      std::function<void(const QString& result)> callback);

    // Not owned; cleared by its owner before it goes (a QObject delegate is
    // dropped by itself).
    VODJSContainerDelegate* delegate() const;
    void setDelegate(VODJSContainerDelegate* delegate);

    // On: queued expressions wait for the remote page itself. While the
    // fallback shows they stay queued and the remote page is tried again
    // with back-off. Off (the default): the fallback runs them.
    void setWaitsForRemotePage(bool on);
    bool waitsForRemotePage() const;

    // Stops loading and retrying; the web view goes. Expressions then only
    // queue.
    void invalidate();

    QUrl remoteURL() const { return remoteURL_; }
    QByteArray fallbackData() const { return fallbackData_; }
    bool isLoaded() const;
    // The remote page itself (not the fallback) has loaded.
    bool isRemotePageLoaded() const;
    bool isInitialLoadSequence() const;
    bool isFailureLoadSequence() const;
    int pendingExpressionCount() const;
    // Remote loads that failed since the last one that loaded.
    int failedRemoteLoadCount() const;
    platform::WebView* webView() const { return webView_.data(); }

    // platform::WebViewDelegate
    bool webViewShouldStartLoadWithRequest(platform::WebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;
    void webViewDidStartLoad(platform::WebView* webView) override;
    void webViewDidFinishLoad(platform::WebView* webView) override;
    void webViewDidFailLoadWithError(platform::WebView* webView, const platform::Error& error) override;

private:
    VODJSContainer(const QUrl& url, const QByteArray& fallbackData);
    void setUpOnMain(platform::WebView* webView);
    void loadRemotePage();
    void remoteLoadFailed();
    void loadTimedOut(int generation);
    void scheduleRetryIfNeeded();
    void evaluateOnMain(const QStringList& expressions);

    platform::DispatchQueuePtr lockQueue_;
    const QUrl remoteURL_;
    const QByteArray fallbackData_;
    // Main thread only.
    QPointer<platform::WebView> webView_;
    int loadGeneration_ = 0;
    bool retryScheduled_ = false;
    bool invalidated_ = false;
    // Behind lockQueue_.
    QStringList pendingExpressions_;
    bool loaded_ = false;
    bool remotePageLoaded_ = false;
    bool initialLoadSequence_ = true;
    bool failureLoadSequence_ = false;
    bool waitsForRemotePage_ = false;
    int failedRemoteLoads_ = 0;
    platform::WeakDelegate<VODJSContainerDelegate> delegate_;
};
