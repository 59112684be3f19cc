#pragma once
#include "platform/web/WebView.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class VODSlot;
class VODWebView;

// The delegate of a slot's creative web view: the interceptor learns from
// it which slot a page's script request serves.
class VODMRAIDInterceptorSlotLink {
public:
    virtual ~VODMRAIDInterceptorSlotLink() = default;
    virtual VODSlot* slotForMRAIDInterceptor() const = 0;
};

// Answers the rich-media script ("mraid.js") that an SDK ad page asks for
// with the SDK's implementation script for that kind of ad, fetched from
// the implementation URL. Every ad web view's pages pass it; it acts only
// while some slot is requesting, the SDK constants allow it and some ad
// page is stashed. Implementation paths are absolute http(s) URLs only.
class VODMRAIDInterceptor : public platform::WebRequestInterceptor {
public:
    // The interceptor every ad web view installs.
    static std::shared_ptr<VODMRAIDInterceptor> shared();

    static void resetToDefaultPaths();
    static QString defaultBannerImplementationPath();
    static QString defaultInterstitialImplementationPath();
    static QString defaultExpandedBannerImplementationPath();
    // A value that is no absolute http(s) URL keeps the previous path.
    static void setBannerImplementationPath(const std::optional<QString>& path);
    static void setInterstitialImplementationPath(const std::optional<QString>& path);
    static void setExpandedBannerImplementationPath(const std::optional<QString>& path);
    static QString bannerImplementationPath();
    static QString interstitialImplementationPath();
    static QString expandedBannerImplementationPath();
    static bool urlIsAnImplementationPath(const QUrl& url);

    static void allow();
    static void disallow();
    static bool isAllowed();

    // Slots requesting: +1 when one starts, -1 when it ends (never below 0).
    static void enableCanInitWithRequest();
    static void disableCanInitWithRequest();
    static void resetCanInitWithRequestCounter();
    static int canInitWithRequestCounter();
    static bool canInitWithRequestIsEnabled();

    static QUrl refererURLFromRequest(const platform::WebInterceptedRequest& request);
    static bool shouldRedirectForMRAID(const QUrl& url);
    static bool canInitWithRequest(const platform::WebInterceptedRequest& request);
    // The implementation URL for a page's request: the interstitial or
    // banner path for a slot's creative, the expanded-banner path for any
    // other stashed page; nothing without a referer. Tells the slot its ad
    // is a rich-media ad.
    static std::optional<QString> mraidLocationToLoadForRequest(const platform::WebInterceptedRequest& request);

    void interceptRequest(platform::WebView* webView, platform::WebInterceptedRequest& request) override;
};
