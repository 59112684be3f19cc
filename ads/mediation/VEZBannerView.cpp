/*
 * Builds publisher banners and answers their slot's questions. The factory checks the size before
 * it makes a banner. App events and coming size changes go to the weak delegates when they are
 * set. When the slot asks whether to custom-render, the ad is handed, with a site-root base URL,
 * to the raw HTML delegate only if that delegate can render. The rendered ad then reports clicks,
 * its impression and the end of rendering back through this banner to its slot.
 */
#include "ads/mediation/VEZBannerView.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODSlot.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace {

// Gives "<ClassName: 0x…>" with the address in lowercase hexadecimal and no zero padding, so an
// object at 0x1a2b shows as "0x1a2b".
QString objectDescription(const void* object, const QString& className)
{
    return QStringLiteral("<%1: 0x%2>").arg(className).arg(quintptr(object), 0, 16);
}

// A QObject delegate is named by its meta-object class. Any other delegate is named by its
// demangled RTTI name, or by the mangled name when demangling fails (nonzero status or null
// result).
QString delegateDescription(const VEZRawHTMLBannerViewDelegate* delegate)
{
    if (const auto* o = dynamic_cast<const QObject*>(delegate))
        return objectDescription(o, QString::fromLatin1(o->metaObject()->className()));
    const char* mangled = typeid(*delegate).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && readable ? readable : mangled);
    // __cxa_demangle allocates with malloc, so its result must be freed here; free(nullptr) does
    // nothing.
    std::free(readable);
    // Casting to const void* gives the address of the most-derived object, which with virtual
    // bases can differ from the delegate pointer itself.
    return objectDescription(dynamic_cast<const void*>(delegate), name);
}

} // namespace

template <class Banner>
Banner* VEZBannerView::make(const VODAdSize& adSize, QWidget* parent)
{
    // An invalid size is logged and no banner is made, so callers must handle null.
    if (!IsVODAdSizeValid(adSize)) {
        VODMacros::pubLog(kInvalidAdSizeMessage.arg(NSStringFromVODAdSize(adSize)));
        return nullptr;
    }
    // The banner starts with an empty frame; the size reaches it only through
    // commonInitWithAdSize.
    auto* banner = new Banner(QRectF(), parent);
    banner->commonInitWithAdSize(adSize);
    return banner;
}

VEZBannerView* VEZBannerView::initWithAdSize(const VODAdSize& adSize, QWidget* parent)
{
    return make<VEZBannerView>(adSize, parent);
}

VEZSwipeableBannerView* VEZSwipeableBannerView::initWithAdSize(const VODAdSize& adSize, QWidget* parent)
{
    return make<VEZSwipeableBannerView>(adSize, parent);
}

QString VEZBannerView::description() const
{
    return objectDescription(this, QString::fromLatin1(metaObject()->className()));
}

void VEZBannerView::setValidAdSizesWithSizes(std::initializer_list<const VODAdSize*> sizes)
{
    // Stops at the first null pointer, so {&a, &b, nullptr, &c} keeps [a, b]. A leading null
    // stores an empty list, not "none set".
    QList<VODAdSize> list;
    for (const VODAdSize* size : sizes) {
        if (!size)
            break;
        list.append(*size);
    }
    validAdSizes_ = list;
}

void VEZBannerView::resize(const VODAdSize& adSize) { setAdSize(adSize, false); }

bool VEZBannerView::enableManualImpressions() const { return slot()->manualImpressionsEnabled(); }

void VEZBannerView::setEnableManualImpressions(bool on) { slot()->setManualImpressionsEnabled(on); }

void VEZBannerView::recordImpression() { slot()->pingManualTrackingURLs(); }

// ------------------------------------------------------------ slot delegate

void VEZBannerView::slotWillResizeToAdSize(VODSlot&, const VODAdSize& size)
{
    // Size-change notices are dropped when no size delegate is set or it is gone.
    if (VODAdSizeDelegate* d = adSizeDelegate_.get())
        d->adViewWillChangeAdSizeTo(*this, size);
}

void VEZBannerView::slotDidReceiveAppEvent(VODSlot&, const QString& name, const std::optional<QString>& info)
{
    if (VODAppEventDelegate* d = appEventDelegate_.get())
        d->adViewDidReceiveAppEvent(*this, name, info);
}

// False when there is no delegate or ad, when the veto refuses, or when the delegate cannot
// render. True only after the renderer has been handed the ad.
std::optional<bool> VEZBannerView::slotShouldUseCustomRenderingForAd(VODSlot& slot, const std::shared_ptr<VODAd>& ad)
{
    VEZRawHTMLBannerViewDelegate* delegate = rawHTMLBannerViewDelegate_.get();
    if (!delegate || !ad)
        return false;
    // Resolving "/" against the ad's URL keeps its scheme, host and port, and drops its path,
    // query and fragment.
    const QUrl baseURL = VEZRawHTMLAd::siteRootOf(ad->adBaseURL());
    // The veto is optional: a delegate without it counts as agreeing.
    if (auto* veto = dynamic_cast<VEZRawHTMLBannerViewCustomRenderingVeto*>(delegate)) {
        if (!veto->bannerViewShouldUseCustomRenderingForAdHTML(*this, ad->adHTML(), baseURL))
            return false;
    }
    // A delegate that cannot render gets no ad: the SDK renders it, or the
    // request would wait for a rendering that never comes.
    auto* renderer = dynamic_cast<VEZRawHTMLBannerViewRenderer*>(delegate);
    if (!renderer) {
        VODMacros::pubLog(kDoesNotRenderMessage.arg(QStringLiteral("VEZRawHTMLAdDelegate"), description(),
                                                    delegateDescription(delegate)));
        return false;
    }
    // The raw ad holds this banner weakly, so its reports stop once the banner is gone. The slot
    // hears of rendering before the renderer runs, because the renderer may report finishing
    // during its own call.
    auto rawAd = std::make_shared<VEZRawHTMLAd>(ad->adHTML(), baseURL);
    rawAd->setDelegate(this);
    slot.willStartAdRendering();
    renderer->bannerViewRenderRawHTMLAd(*this, rawAd);
    return true;
}

// ------------------------------------------------------------ raw HTML ads

void VEZBannerView::recordClick() { recordClickOnSlot(*slot()); }

void VEZBannerView::recordCustomAdImpression() { recordCustomAdImpressionOnSlot(*slot()); }

// The view argument is ignored; only the slot is told that a valid ad arrived.
void VEZBannerView::finishedRenderingAdView(QWidget*) { finishedRenderingAdViewOnSlot(*slot()); }
