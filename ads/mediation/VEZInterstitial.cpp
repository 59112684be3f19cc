/*
 * Runs the interstitial's side of custom rendering and keeps a flag that says whether the current
 * ad is the app's to render. The flag is cleared on each load, each time the slot starts fetching,
 * and on every refused custom rendering. It is set only after the ad has been handed to the
 * delegate. While it is set, presenting is refused with a log message. Unlike the banner's
 * delegate, the interstitial delegate type always renders, so only the optional veto can refuse.
 */
#include "ads/mediation/VEZInterstitial.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODSlot.h"

VEZInterstitial::VEZInterstitial(QObject* parent) : VODInterstitial(parent)
{
    // Every response is fetched first: one that is custom-rendered sets the
    // flag again after this, any other leaves it clear.
    connect(slot(), &VODSlot::stateChanged, this, [this](int state) {
        // Clears the flag before each response, so a stale true never survives into a later ad.
        if (state == kVODSlotStateFetchingAd)
            customAdRenderingEnabled_ = false;
    });
}

void VEZInterstitial::loadRequest(const std::shared_ptr<VODRequest>& request)
{
    // Cleared before the base load starts, in case that load ends synchronously.
    customAdRenderingEnabled_ = false;
    VODInterstitial::loadRequest(request);
}

void VEZInterstitial::presentFromRootViewController(platform::ViewController* controller)
{
    // A custom-rendered ad must be shown by the app, so the base presentation is skipped.
    if (customAdRenderingEnabled_) {
        VODMacros::pubLog(kCustomRenderingPresentMessage);
        return;
    }
    VODInterstitial::presentFromRootViewController(controller);
}

void VEZInterstitial::slotDidReceiveAppEvent(VODSlot&, const QString& name, const std::optional<QString>& info)
{
    if (VODAppEventDelegate* d = appEventDelegate_.get())
        d->interstitialDidReceiveAppEvent(*this, name, info);
}

std::optional<bool> VEZInterstitial::slotShouldUseCustomRenderingForAd(VODSlot& slot, const std::shared_ptr<VODAd>& ad)
{
    VEZRawHTMLInterstitialViewDelegate* delegate = rawHTMLDelegate_.get();
    // No delegate or no ad means the SDK renders, and the flag stays clear.
    if (!delegate || !ad) {
        customAdRenderingEnabled_ = false;
        return false;
    }
    const QUrl baseURL = VEZRawHTMLAd::siteRootOf(ad->adBaseURL());
    // Only a delegate that also implements the veto interface is asked; any other delegate is
    // taken as agreeing.
    if (auto* veto = dynamic_cast<VEZRawHTMLInterstitialViewCustomRenderingVeto*>(delegate)) {
        if (!veto->interstitialShouldUseCustomRenderingForAdHTML(*this, ad->adHTML(), baseURL)) {
            customAdRenderingEnabled_ = false;
            return false;
        }
    }
    // The flag is set only after the delegate call returns.
    auto rawAd = std::make_shared<VEZRawHTMLAd>(ad->adHTML(), baseURL);
    rawAd->setDelegate(this);
    slot.willStartAdRendering();
    delegate->interstitialRenderRawHTMLAd(*this, rawAd);
    customAdRenderingEnabled_ = true;
    return true;
}

void VEZInterstitial::recordClick() { recordClickOnSlot(*slot()); }

void VEZInterstitial::recordCustomAdImpression() { recordCustomAdImpressionOnSlot(*slot()); }

// The view argument is ignored; only the slot is notified.
void VEZInterstitial::finishedRenderingAdView(QWidget*) { finishedRenderingAdViewOnSlot(*slot()); }
