/*
 * Holds the slot calls that banners and interstitials share, and a raw ad's forwarding to its
 * view. Each raw ad call reaches the view only while its weak delegate is alive; otherwise the
 * call does nothing.
 */
#include "ads/mediation/VEZRawHTMLAd.h"

#include "ads/core/VODSlot.h"

void VEZRawHTMLAdDelegate::recordClickOnSlot(VODSlot& slot) { slot.pingClickURLs(); }

void VEZRawHTMLAdDelegate::recordCustomAdImpressionOnSlot(VODSlot& slot)
{
    // The impression is recorded on the slot before the manual tracking URLs are pinged.
    slot.didMakeAdImpression();
    slot.pingManualTrackingURLs();
}

void VEZRawHTMLAdDelegate::finishedRenderingAdViewOnSlot(VODSlot& slot) { slot.didReceiveValidAd(); }

void VEZRawHTMLAd::recordClick()
{
    if (VEZRawHTMLAdDelegate* d = delegate_.get())
        d->recordClick();
}

void VEZRawHTMLAd::recordImpression()
{
    if (VEZRawHTMLAdDelegate* d = delegate_.get())
        d->recordCustomAdImpression();
}

void VEZRawHTMLAd::finishedRenderingAdView(QWidget* view)
{
    if (VEZRawHTMLAdDelegate* d = delegate_.get())
        d->finishedRenderingAdView(view);
}

// Resolving "/" keeps only the scheme, host and port of the ad's base URL.
QUrl VEZRawHTMLAd::siteRootOf(const QUrl& adBaseURL) { return adBaseURL.resolved(QUrl(QStringLiteral("/"))); }
