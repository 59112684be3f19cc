#pragma once
#include "ads/web/VODWebView.h"

#include "tests/common/TestSupport.h"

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
