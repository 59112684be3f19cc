#pragma once
#include "ads/core/VODBannerView.h"
#include "ads/mediation/VODAppEventDelegate.h"
#include "ads/mediation/VEZRawHTMLAd.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <initializer_list>
#include <memory>
#include <optional>

class VEZBannerView;

// The publisher's part in custom rendering of banner ads. Each of its two
// questions is a small interface of its own: a delegate answers those it
// implements.
class VEZRawHTMLBannerViewDelegate {
public:
    virtual ~VEZRawHTMLBannerViewDelegate() = default;
};

// May refuse custom rendering of one ad (the SDK then renders it).
class VEZRawHTMLBannerViewCustomRenderingVeto : public virtual VEZRawHTMLBannerViewDelegate {
public:
    virtual bool bannerViewShouldUseCustomRenderingForAdHTML(VEZBannerView& banner, const QString& html,
                                                             const QUrl& baseURL) = 0;
};

// Renders the ads it is given.
class VEZRawHTMLBannerViewRenderer : public virtual VEZRawHTMLBannerViewDelegate {
public:
    virtual void bannerViewRenderRawHTMLAd(VEZBannerView& banner, const std::shared_ptr<VEZRawHTMLAd>& ad) = 0;
};

// The publisher ad server's banner: it passes the creative's app events
// on, may accept several ad sizes (telling a delegate before it changes
// size), may hand an ad to the app to render itself, and may count
// impressions only when the app says so.
class VEZBannerView : public VODBannerView, public VEZRawHTMLAdDelegate {
    Q_OBJECT
public:
    static inline const QString kDoesNotRenderMessage =
        QStringLiteral("Ignoring delegate callback. Delegate does not conform to %1.\nBanner view: %2\nDelegate: %3");

    static VEZBannerView* initWithAdSize(const VODAdSize& adSize, QWidget* parent = nullptr);

    // Not owned; QObject delegates that go away are dropped by themselves.
    VODAppEventDelegate* appEventDelegate() const { return appEventDelegate_.get(); }
    void setAppEventDelegate(VODAppEventDelegate* delegate) { appEventDelegate_.set(delegate); }
    VODAdSizeDelegate* adSizeDelegate() const { return adSizeDelegate_.get(); }
    void setAdSizeDelegate(VODAdSizeDelegate* delegate) { adSizeDelegate_.set(delegate); }
    VEZRawHTMLBannerViewDelegate* rawHTMLBannerViewDelegate() const { return rawHTMLBannerViewDelegate_.get(); }
    void setRawHTMLBannerViewDelegate(VEZRawHTMLBannerViewDelegate* delegate)
    {
        rawHTMLBannerViewDelegate_.set(delegate);
    }

    // The sizes the banner accepts, in order (none set: nothing).
    std::optional<QList<VODAdSize>> validAdSizes() const override { return validAdSizes_; }
    void setValidAdSizes(const QList<VODAdSize>& sizes) { validAdSizes_ = sizes; }
    // The sizes up to the first null pointer.
    void setValidAdSizesWithSizes(std::initializer_list<const VODAdSize*> sizes);
    // A new size without a new request.
    void resize(const VODAdSize& adSize);

    // Manual impressions: the slot's flag; recordImpression pings the ad's
    // manual impression URLs.
    bool enableManualImpressions() const;
    void setEnableManualImpressions(bool on);
    void recordImpression();

    QString description() const;

    // VODSlotDelegate
    void slotWillResizeToAdSize(VODSlot& slot, const VODAdSize& size) override;
    void slotDidReceiveAppEvent(VODSlot& slot, const QString& name, const std::optional<QString>& info) override;
    std::optional<bool> slotShouldUseCustomRenderingForAd(VODSlot& slot, const std::shared_ptr<VODAd>& ad) override;

    // VEZRawHTMLAdDelegate
    void recordClick() override;
    void recordCustomAdImpression() override;
    void finishedRenderingAdView(QWidget* view) override;

protected:
    using VODBannerView::VODBannerView;
    template <class Banner>
    static Banner* make(const VODAdSize& adSize, QWidget* parent);

private:
    VODWeakDelegate<VODAppEventDelegate> appEventDelegate_;
    VODWeakDelegate<VODAdSizeDelegate> adSizeDelegate_;
    VODWeakDelegate<VEZRawHTMLBannerViewDelegate> rawHTMLBannerViewDelegate_;
    std::optional<QList<VODAdSize>> validAdSizes_;
};

// A publisher banner that keeps no swipe delegate: setting one does
// nothing, reading it gives none.
class VEZSwipeableBannerView : public VEZBannerView {
    Q_OBJECT
public:
    static VEZSwipeableBannerView* initWithAdSize(const VODAdSize& adSize, QWidget* parent = nullptr);

    QObject* swipeDelegate() const { return nullptr; }
    void setSwipeDelegate(QObject*) {}

protected:
    using VEZBannerView::VEZBannerView;
    friend class VEZBannerView;
};
