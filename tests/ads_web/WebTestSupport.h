#pragma once
#include "ads/web/VODWebView.h"

#include "tests/common/TestSupport.h"

// Empties the process-wide reuse cache of inner web views, so a test gets
// new ones from its own factory: a returned view first hops to the main
// loop, then blanks, and only then joins the cache.
inline void emptyWebViewCache()
{
    testsupport::spin(30);
    testsupport::waitUntil([] { return VODWebView::webViewCache()->clearingCount() == 0; }, 20000);
    VODWebView::webViewCache()->removeAllObjects();
}
