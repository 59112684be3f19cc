#pragma once
#include "ads/web/VODWebView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include "tests/common/TestSupport.h"

#include <memory>

// Empties the process-wide reuse cache of inner web views, so a test gets
// new ones from its own factory: a returned view first hops to the main
// loop, then blanks, then its page confirms it is blank, and only then does
// it join the cache.
inline void emptyWebViewCache()
{
    VODWebViewCacheSet* cache = VODWebView::webViewCache();
    testsupport::waitUntil([cache] {
        testsupport::flushEvents();
        return cache->clearingCount() == 0 && cache->checkingCount() == 0;
    });
    cache->removeAllObjects();
}

// A shown window of the given size whose screen of points holds a plain
// root view; the next windows and the point scale are back to one pixel
// per point once it goes, whatever the test did.
class ScaledWindow {
public:
    explicit ScaledWindow(const QSize& size)
    {
        platform::Window::setDefaultSize(size);
        window_ = std::make_unique<platform::Window>();
        root = new platform::View;
        window_->setRootViewController(root);
        window_->show();
    }
    ~ScaledWindow()
    {
        window_.reset();
        platform::Window::setDefaultSize(QSize());
        platform::View::setPointScale(1.0);
    }
    platform::Window& window() { return *window_; }

    platform::View* root = nullptr;

private:
    std::unique_ptr<platform::Window> window_;
};
