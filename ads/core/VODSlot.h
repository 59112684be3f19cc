#pragma once
#include "ads/core/VODAd.h"
#include "platform/foundation/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class VODWebView;

// One ad position, run through request, fetch, rendering and display.
class VODSlot : public QObject {
    Q_OBJECT
public:
    explicit VODSlot(QObject* parent = nullptr);
    ~VODSlot() override;

    // The current ad, and the one being loaded.
    std::shared_ptr<VODAd> ad() const { return ad_; }
    std::shared_ptr<VODAd> loadingAd() const { return loadingAd_; }
    void setLoadingAd(std::shared_ptr<VODAd> ad) { loadingAd_ = std::move(ad); }
    // ad = the given ad; the loading ad is cleared.
    void finishedLoadingAdResponse(std::shared_ptr<VODAd> ad);
    std::shared_ptr<VODAdType> adType() const { return adType_; }
    void setAdType(std::shared_ptr<VODAdType> type) { adType_ = std::move(type); }
    QString adUnitID() const { return adUnitID_; }
    void setAdUnitID(const QString& id) { adUnitID_ = id; }
    // The current ad is a rich-media ad.
    bool isMRAIDEnabled() const { return ad_ && ad_->isMRAIDEnabled(); }
    // The creative web view.
    VODWebView* webView() const;
    void setWebView(VODWebView* webView);

    // A full-screen episode of the ad: before the screen comes up, before it
    // goes, and when the first controller of the stack is gone.
    virtual void adWillPresentScreen() {}
    virtual void adWillDismissScreen() {}
    virtual void adDidDismissScreen() {}
    // The full-screen ad screen appears or disappears.
    virtual void interstitialViewWillAppear() {}
    virtual void interstitialViewWillDisappear() {}
    // The rich-media script is served for this slot's ad: both the loading
    // and the current ad become rich-media ads.
    virtual void willLoadMRAIDAd();
    // The rich-media script for this slot's ad could not be fetched: a slot
    // still rendering that ad fails its request.
    virtual void didFailToLoadMRAIDImplementation(const platform::Error& /*error*/) {}
    // A click left the app or counted.
    virtual void pingClickURLs() {}
    virtual void adWillLeaveApplication() {}
    virtual void willLeaveAppDueToClick() {}
    virtual void adWasClicked() {}
    // The URL a click opens (the ad server's click URLs get the click signal).
    virtual QUrl spamClickURLWithURL(const QUrl& url) { return url; }

private:
    std::shared_ptr<VODAd> ad_;
    std::shared_ptr<VODAd> loadingAd_;
    std::shared_ptr<VODAdType> adType_;
    QString adUnitID_;
    QPointer<VODWebView> webView_;
};
