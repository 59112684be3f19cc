#pragma once
#include "ads/core/VODMacros.h"

#include <QString>
#include <QUrl>

class QWidget;
class VODSlot;

// What a custom-rendered ad reports to the view that made it.
class VEZRawHTMLAdDelegate {
public:
    virtual ~VEZRawHTMLAdDelegate() = default;
    virtual void recordClick() = 0;
    virtual void recordCustomAdImpression() = 0;
    virtual void finishedRenderingAdView(QWidget* view) = 0;

protected:
    // What the banner and the interstitial do alike for their slot.
    static void recordClickOnSlot(VODSlot& slot);
    static void recordCustomAdImpressionOnSlot(VODSlot& slot);
    static void finishedRenderingAdViewOnSlot(VODSlot& slot);
};

// One ad of the publisher ad server that the app renders itself from its
// HTML: the app tells it of clicks, the impression and the end of its
// rendering, and it passes them to its view. Once the view is gone the
// calls do nothing.
class VEZRawHTMLAd {
public:
    VEZRawHTMLAd(const QString& adHTML, const QUrl& adBaseURL) : adHTML_(adHTML), adBaseURL_(adBaseURL) {}

    QString adHTML() const { return adHTML_; }
    QUrl adBaseURL() const { return adBaseURL_; }
    VEZRawHTMLAdDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(VEZRawHTMLAdDelegate* delegate) { delegate_.set(delegate); }

    void recordClick();
    void recordImpression();
    void finishedRenderingAdView(QWidget* view);

    // The root of the site the ad came from (its base URL for the app).
    static QUrl siteRootOf(const QUrl& adBaseURL);

private:
    QString adHTML_;
    QUrl adBaseURL_;
    VODWeakDelegate<VEZRawHTMLAdDelegate> delegate_;
};
