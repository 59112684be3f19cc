// Telling an empty ad from a rendered one on a real, shown web view.
#include "ads/core/VODWebViewRenderedChecker.h"
#include "ads/web/VODWebView.h"
#include "ads/web/VODWebViewDelegateImpl.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

class Verdict : public VODWebViewRenderedCheckerDelegate {
public:
    std::optional<bool> rendered;
    void webViewDidRenderContent(platform::View*) override { rendered = true; }
    void webViewDidFailToRenderContent(platform::View*) override { rendered = false; }
};

class RenderedCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyWebViewCache();
        window = std::make_unique<QWidget>();
        window->resize(320, 480);
        view = new VODWebView(QRectF(0, 0, 320, 50), window.get());
        view->setDelegate(&router);
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        emptyWebViewCache();
    }
    // Checks until the verdict is the expected one (pixels arrive a little
    // after the load) or the time is up.
    bool checkUntil(bool expected)
    {
        return testsupport::waitUntil(
            [&] {
                Verdict verdict;
                VODWebViewRenderedChecker checker;
                checker.webView = view;
                checker.delegate = &verdict;
                checker.checkIsContentRenderedInWebView();
                return verdict.rendered == expected;
            },
            20000);
    }
    bool load(const QString& html)
    {
        view->loadHTMLString(html, QUrl(QStringLiteral("https://ads.example/creative")));
        return testsupport::waitUntil([&] { return view->didReceiveLoadEvent(); }, 20000);
    }

    std::unique_ptr<QWidget> window;
    VODWebView* view = nullptr;
    VODWebViewDelegateImpl router;
};

TEST_F(RenderedCheckTest, APageThatDrawsIsRendered)
{
    ASSERT_TRUE(load(QStringLiteral("<html><body style='margin:0;background:#d00000'>ad</body></html>")));
    EXPECT_TRUE(checkUntil(true));
}

TEST_F(RenderedCheckTest, AnEmptyTransparentPageShowsOnlyTheViewsBackground)
{
    view->setBackgroundColor(platform::Color::rgba(0, 0, 1, 1));
    // First a page that draws, so the verdict below comes from new pixels.
    ASSERT_TRUE(load(QStringLiteral("<html><body style='margin:0;background:#d00000'>ad</body></html>")));
    ASSERT_TRUE(checkUntil(true));
    view->setDidReceiveLoadEvent(false);
    ASSERT_TRUE(load(QStringLiteral("<html><body style='margin:0'></body></html>")));
    EXPECT_TRUE(checkUntil(false));
}

} // namespace
