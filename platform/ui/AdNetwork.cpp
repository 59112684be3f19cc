/*
 * Returns the installed ad network or, when none is installed, a function-local desktop network
 * that has no ad classes. FakeAdNetwork makes scripted banners and interstitials that depend on
 * its presence flags. It records each one through QPointer, so an entry reads null after deletion.
 * Each trigger method calls the object's delegate synchronously when one is set.
 */
#include "platform/ui/AdNetwork.h"

#include <atomic>

namespace platform {

namespace {
// Not owned. The atomic load and store let shared and setShared run from different threads without
// a data race on the pointer.
std::atomic<AdNetwork*> g_installed{nullptr};
} // namespace

AdNetwork& AdNetwork::shared()
{
    static DesktopAdNetwork desktop;
    AdNetwork* installed = g_installed.load();
    return installed ? *installed : desktop;
}

void AdNetwork::setShared(AdNetwork* network) { g_installed.store(network); }

// ------------------------------------------------------------ the fake

AdBannerView* FakeAdNetwork::createBannerView(int adType)
{
    // Making a banner by ad type needs both flags, while the frame variant below only needs the
    // class flag.
    if (!bannerClassPresent || !bannerAdTypesPresent)
        return nullptr;
    auto* banner = new Banner(QRectF(), adType);
    banners.append(banner);
    return banner;
}

AdBannerView* FakeAdNetwork::createBannerViewWithFrame(const QRectF& frame)
{
    if (!bannerClassPresent)
        return nullptr;
    auto* banner = new Banner(frame, AdBannerView::AdTypeBanner);
    banners.append(banner);
    return banner;
}

AdInterstitialAd* FakeAdNetwork::createInterstitialAd()
{
    if (!interstitialClassPresent)
        return nullptr;
    auto* ad = new Interstitial;
    interstitials.append(ad);
    return ad;
}

void FakeAdNetwork::Banner::loadAd()
{
    if (delegate())
        delegate()->bannerViewDidLoadAd(this);
}

void FakeAdNetwork::Banner::failAd(const Error& error)
{
    if (delegate())
        delegate()->bannerViewDidFailToReceiveAdWithError(this, error);
}

bool FakeAdNetwork::Banner::beginAction(bool willLeaveApplication)
{
    // With no delegate the answer is false, so the action does not begin.
    return delegate() && delegate()->bannerViewActionShouldBegin(this, willLeaveApplication);
}

void FakeAdNetwork::Banner::finishAction()
{
    if (delegate())
        delegate()->bannerViewActionDidFinish(this);
}

void FakeAdNetwork::Interstitial::presentFromViewController(ViewController* controller)
{
    // Only records the controller; no delegate call is made.
    presentedFrom.append(controller);
}

void FakeAdNetwork::Interstitial::load()
{
    // Set before the callback so a delegate that asks isLoaded() inside it sees true.
    loaded_ = true;
    if (delegate())
        delegate()->interstitialAdDidLoad(this);
}

void FakeAdNetwork::Interstitial::fail(const Error& error)
{
    // Cleared before the callback for the same reason.
    loaded_ = false;
    if (delegate())
        delegate()->interstitialAdDidFailWithError(this, error);
}

void FakeAdNetwork::Interstitial::unload()
{
    loaded_ = false;
    if (delegate())
        delegate()->interstitialAdDidUnload(this);
}

bool FakeAdNetwork::Interstitial::beginAction(bool willLeaveApplication)
{
    return delegate() && delegate()->interstitialAdActionShouldBegin(this, willLeaveApplication);
}

} // namespace platform
