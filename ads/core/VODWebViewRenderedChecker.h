#pragma once
#include "platform/ui/Color.h"
#include "platform/ui/View.h"

#include <QImage>
#include <QPointer>

class VODWebViewRenderedCheckerDelegate {
public:
    virtual ~VODWebViewRenderedCheckerDelegate() = default;
    virtual void webViewDidRenderContent(platform::View* webView) = 0;
    virtual void webViewDidFailToRenderContent(platform::View* webView) = 0;
};

// Tells an empty (passed-back) ad from a rendered one: a view that is at
// least 90 % its own background colour shows nothing.
class VODWebViewRenderedChecker {
public:
    QPointer<platform::View> webView;                     // weak
    VODWebViewRenderedCheckerDelegate* delegate = nullptr; // not owned

    // Only with both a view and a delegate.
    void checkIsContentRenderedInWebView();

    // The fraction of pixels exactly equal to the colour; 0 for a colour that
    // is neither grey nor RGB; NaN for an image with no pixels.
    static float percentOfImageOfColor(const QImage& image, const platform::Color& color);
};

// The view's bounds rendered at scale 1.
QImage vod_render(platform::View* view);
