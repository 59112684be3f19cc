#pragma once
#include "ads/core/VODInterstitial.h"
#include "ads/mediation/VODAppEventDelegate.h"
#include "ads/mediation/VEZRawHTMLAd.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class VEZInterstitial;

// The publisher's part in custom rendering of interstitials: it renders
// the ads it is given.
class VEZRawHTMLInterstitialViewDelegate {
public:
    virtual ~VEZRawHTMLInterstitialViewDelegate() = default;
    virtual void interstitialRenderRawHTMLAd(VEZInterstitial& interstitial, const std::shared_ptr<VEZRawHTMLAd>& ad) = 0;
};

// May refuse custom rendering of one ad (the SDK then renders it); an
// optional part of a raw-HTML interstitial delegate.
class VEZRawHTMLInterstitialViewCustomRenderingVeto {
public:
    virtual ~VEZRawHTMLInterstitialViewCustomRenderingVeto() = default;
    virtual bool interstitialShouldUseCustomRenderingForAdHTML(VEZInterstitial& interstitial, const QString& html,
                                                               const QUrl& baseURL) = 0;
};

// The publisher ad server's interstitial: it passes the creative's app
// events on and may hand an ad to the app to render and present itself.
// While the current ad is custom-rendered it does not present.
class VEZInterstitial : public VODInterstitial, public VEZRawHTMLAdDelegate {
    Q_OBJECT
public:
    static inline const QString kCustomRenderingPresentMessage = QStringLiteral(
        "Error: Custom ad rendering is enabled. Please present interstitial view from rootViewController manually.");

    explicit VEZInterstitial(QObject* parent = nullptr);

    // Not owned; QObject delegates that go away are dropped by themselves.
    VODAppEventDelegate* appEventDelegate() const { return appEventDelegate_.get(); }
    void setAppEventDelegate(VODAppEventDelegate* delegate) { appEventDelegate_.set(delegate); }
    VEZRawHTMLInterstitialViewDelegate* rawHTMLInterstitialDelegate() const { return rawHTMLDelegate_.get(); }
    void setRawHTMLInterstitialDelegate(VEZRawHTMLInterstitialViewDelegate* delegate) { rawHTMLDelegate_.set(delegate); }

    // Whether the current ad is the app's to render. Each load and each
    // response that is not custom-rendered clears it.
    bool isCustomAdRenderingEnabled() const { return customAdRenderingEnabled_; }

    void loadRequest(const std::shared_ptr<VODRequest>& request) override;
    void presentFromRootViewController(platform::ViewController* controller) override;

    // VODSlotDelegate
    void slotDidReceiveAppEvent(VODSlot& slot, const QString& name, const std::optional<QString>& info) override;
    std::optional<bool> slotShouldUseCustomRenderingForAd(VODSlot& slot, const std::shared_ptr<VODAd>& ad) override;

    // VEZRawHTMLAdDelegate
    void recordClick() override;
    void recordCustomAdImpression() override;
    void finishedRenderingAdView(QWidget* view) override;

private:
    VODWeakDelegate<VODAppEventDelegate> appEventDelegate_;
    VODWeakDelegate<VEZRawHTMLInterstitialViewDelegate> rawHTMLDelegate_;
    bool customAdRenderingEnabled_ = false;
};
