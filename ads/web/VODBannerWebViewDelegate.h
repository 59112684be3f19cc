#pragma once
#include "ads/core/VODMRAIDInterceptor.h"
#include "ads/web/VODWebViewDelegateImpl.h"

#include <QPointer>

class VODSlot;

// The delegate of a slot's creative web view (banner and interstitial
// alike): tells a click from a navigation the page makes by itself, and
// reports the finished load to the slot (valid ad, impression,
// viewability). Besides the router's handlers it has the slot's own: app
// events, the full-screen screen's messages and swipe-to-store.
class VODBannerWebViewDelegate : public VODWebViewDelegateImpl, public VODMRAIDInterceptorSlotLink {
    Q_OBJECT
public:
    explicit VODBannerWebViewDelegate(VODSlot* slot, QObject* parent = nullptr);
    ~VODBannerWebViewDelegate() override;

    VODSlot* slot() const;
    // A navigation the user made: the slot is between requests or shows its
    // ad, the ad loaded at least 0.15 s ago, it is no reload or history
    // step, and the user touched the ad.
    bool isClick(int navigationType) const;

    bool webViewShouldStartLoadWithRequest(VODWebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;
    void webViewDidFinishLoad(VODWebView* webView) override;
    void webViewDidFailLoadWithError(VODWebView* webView, const platform::Error& error) override;

    VODSlot* slotForMRAIDInterceptor() const override { return slot(); }

private:
    QPointer<QObject> slot_;
};
