#pragma once
#include "ads/web/VODWebView.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class VODOpener;
class VODVMSGHandler;

namespace platform {
class ViewController;
}

// The delegate of an ad web view: decides for every navigation whether the
// view may load it, turns it into a page message, or hands it to the opener
// as a click; and gives page messages to its handlers, in order.
//
// Only the page itself speaks for the ad: messages are taken from the main
// frame alone (the SDK's core page, which answers through iframes, says
// otherwise), and a frame inside the page may load web pages but opens
// nothing. A view that shows other sites (the in-app browser) takes no
// messages at all.
class VODWebViewDelegateImpl : public QObject, public VODWebViewDelegate {
    Q_OBJECT
public:
    // Posted on VODNotificationCenter::defaultCenter with the web view as object.
    static inline const QString kDidReceiveWebAction = QStringLiteral("didReceiveWebAction");
    static inline const QString kWebViewDidFinishLoad = QStringLiteral("webViewDidFinishLoad");
    static inline const QString kWebViewDidFailLoad = QStringLiteral("webViewDidFailLoad");

    explicit VODWebViewDelegateImpl(QObject* parent = nullptr);
    ~VODWebViewDelegateImpl() override;

    void addVMSGHandler(std::shared_ptr<VODVMSGHandler> handler);
    QList<std::shared_ptr<VODVMSGHandler>> vmsgHandlers() const { return vmsgHandlers_; }
    VODOpener* opener() const { return opener_; }

    virtual platform::ViewController* viewControllerForPresentingFromWebView(VODWebView* webView);
    // Gives one "vmsg" request to the handlers: each on its own turn of the
    // main loop; a message none handled is then posted by name. It stops
    // when the web view or this delegate goes away on the way.
    void handleVMSGRequest(const QUrl& requestURL, VODWebView* webView);
    virtual void loadedFirstPage(VODWebView* /*webView*/) {}

    bool webViewShouldStartLoadWithRequest(VODWebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;
    void webViewDidStartLoad(VODWebView* webView) override;
    void webViewDidFinishLoad(VODWebView* webView) override;
    void webViewDidFailLoadWithError(VODWebView* webView, const platform::Error& error) override;

    // Whether the desktop may open the URL for an ad (an allow-listed
    // scheme); logs a refusal. Whatever counts a click asks this first.
    static bool canOpenOutside(const QUrl& url);

    // Messages from the page's iframes count too (the core page's way).
    bool acceptsMessagesFromSubFrames() const { return acceptsMessagesFromSubFrames_; }
    void setAcceptsMessagesFromSubFrames(bool on) { acceptsMessagesFromSubFrames_ = on; }
    // Off: every "vmsg" navigation is refused unread (pages of other sites).
    bool acceptsPageMessages() const { return acceptsPageMessages_; }
    void setAcceptsPageMessages(bool on) { acceptsPageMessages_ = on; }

    bool hasLoadedAtLeastOnce() const { return hasLoadedAtLeastOnce_; }
    bool fileAccessAllowed() const { return fileAccessAllowed_; }
    void setFileAccessAllowed(bool on) { fileAccessAllowed_ = on; }

private:
    VODOpener* opener_;
    QList<std::shared_ptr<VODVMSGHandler>> vmsgHandlers_;
    bool hasLoadedAtLeastOnce_ = false;
    bool fileAccessAllowed_ = false;
    bool acceptsMessagesFromSubFrames_ = false;
    bool acceptsPageMessages_ = true;
};
