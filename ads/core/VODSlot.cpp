#include "ads/core/VODSlot.h"

#include "ads/web/VODWebView.h"

VODSlot::VODSlot(QObject* parent) : QObject(parent) {}

VODSlot::~VODSlot() = default;

void VODSlot::finishedLoadingAdResponse(std::shared_ptr<VODAd> ad)
{
    ad_ = std::move(ad);
    loadingAd_.reset();
}

VODWebView* VODSlot::webView() const
{
    return webView_.data();
}

void VODSlot::setWebView(VODWebView* webView)
{
    webView_ = webView;
}

void VODSlot::willLoadMRAIDAd()
{
    if (loadingAd_)
        loadingAd_->setMRAIDEnabled(true);
    if (ad_)
        ad_->setMRAIDEnabled(true);
}
