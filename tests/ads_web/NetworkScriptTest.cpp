// Ads of another network's script: the passback ends the request, a page
// that draws becomes the ad, one that stays blank fails after 100 checks.
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODAdNetworkJavasSciptWebViewDelegate.h"
#include "ads/web/VODOpener.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QPalette>
#include <QWidget>

namespace {

// Records each content load and, in order, each failure's code and message, so a test can check
// that exactly one outcome was reported.
struct Events : VODSlotAdEventDelegate {
    int loaded = 0;
    QList<int> failures;
    QStringList messages;
    void slotFinishedLoadingAdContent(VODSlot&) override { ++loaded; }
    void slotDidFailToLoadAdContentWithError(VODSlot&, const platform::Error& error) override
    {
        failures << error.code;
        messages << error.localizedDescription();
    }
};

// A request is a passback when its scheme is passback, in any letter case. For a delegate given a
// passback URL, a request also counts when its host, compared without case, and its path match
// that URL, with at most a trailing slash added and under either http or https. A longer path,
// another host or the bare host do not match, and a delegate with an empty URL matches only the
// scheme.
TEST(Passback, TheSchemeOrTheNamedPagesHostAndPath)
{
    VODSlot slot;
    VODAdNetworkJavasSciptWebViewDelegate named(&slot, QUrl(QStringLiteral("https://net.example/pass")));
    VODAdNetworkJavasSciptWebViewDelegate unnamed(&slot, QUrl());
    struct Row {
        const char* url;
        bool named, unnamed;
    };
    const Row table[] = {
        {"passback://anything", true, true},
        {"PASSBACK:x", true, true},
        {"https://net.example/pass", true, false},
        {"http://NET.example/pass/", true, false},
        {"https://net.example/pass/more", false, false},
        {"https://other.example/pass", false, false},
        {"about:blank", false, false},
        {"https://net.example/", false, false},
    };
    for (const Row& row : table) {
        platform::WebRequest request;
        request.url = QUrl(QString::fromUtf8(row.url));
        EXPECT_EQ(named.isPassbackRequest(request), row.named) << row.url;
        EXPECT_EQ(unnamed.isPassbackRequest(request), row.unnamed) << row.url;
    }
}

class NetworkScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyWebViewCache();
        // fakes is declared before slot, so the factory is active here and the slot's web view is
        // the last fake made.
        slot = std::make_unique<VODSlot>(QRectF(0, 0, 320, 50));
        page = fakes.last();
        // As a banner is: in a shown window.
        slot->webView()->setParent(&window);
        window.resize(320, 480);
        window.show();
        slot->setAdEventDelegate(&events);
        // Starts in the fetching state so that loading the script ad can be seen moving the slot
        // to rendering.
        slot->setState(kVODSlotStateFetchingAd);
        // A script ad carrying a passback URL, which the delegate matches navigations against.
        ad = std::make_shared<VODAd>(QVariantMap{{"ad_is_javascript", 1}, {"ad_passback_url", "https://net.example/pass"}});
        ad->setAdHTML(QStringLiteral("<script>network()</script>"));
        ad->setAdBaseURL(QUrl(QStringLiteral("https://net.example/ad")));
    }
    void TearDown() override
    {
        // The web view has window as its parent, so it is deleted here, before the slot, rather
        // than later with the window.
        delete slot->webView();
        slot.reset();
        emptyWebViewCache();
    }
    // Null whenever the slot's current delegate is not the network-script kind, which lets the
    // tests see the delegate being swapped.
    VODAdNetworkJavasSciptWebViewDelegate* delegate() const
    {
        return dynamic_cast<VODAdNetworkJavasSciptWebViewDelegate*>(slot->webViewDelegate());
    }
    // Runs the script ad until its page has loaded and the checks started.
    void loadScriptAd()
    {
        // Returns once the rendering checks have begun, and expects the slot to be rendering by
        // then.
        slot->loadAdNetworkJavaScriptRequest(ad);
        ASSERT_TRUE(delegate());
        ASSERT_TRUE(testsupport::waitUntil([&] { return delegate()->renderingCheckHasStarted(); }));
        EXPECT_EQ(slot->state(), kVODSlotStateRendering);
    }

    platform::FakeWebView::FactoryScope fakes;
    QWidget window;
    std::unique_ptr<VODSlot> slot;
    platform::FakeWebView* page = nullptr;
    Events events;
    std::shared_ptr<VODAd> ad;
};

TEST_F(NetworkScript, APassbackEndsTheRequestWithNoFill)
{
    loadScriptAd();
    // The trailing slash still matches, and navigate returns false, so the page does not go to the
    // passback URL.
    EXPECT_FALSE(page->navigate(QUrl(QStringLiteral("https://net.example/pass/")), 5, true, false));
    EXPECT_TRUE(delegate()->wasPassbackReceived());
    EXPECT_FALSE(delegate()->checkRenderingTimer()) << "the checks stop";
    EXPECT_EQ(events.failures, QList<int>{kVODErrorNoFill});
    EXPECT_TRUE(events.messages.first().contains(QStringLiteral("Passback URL received.")));
}

TEST_F(NetworkScript, ADrawnPageBecomesTheAd)
{
    loadScriptAd();
    // Filling the fake's background with red gives it drawn pixels, so a single check finds
    // content.
    page->setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::red);
    page->setPalette(palette);
    delegate()->checkRenderingTimer()->fire();
    EXPECT_EQ(slot->state(), kVODSlotStateAdReady);
    EXPECT_EQ(slot->ad(), ad);
    EXPECT_EQ(events.loaded, 1);
    EXPECT_FALSE(delegate()->checkRenderingTimer());
    // A later plain HTML ad gets a plain delegate again, with the same
    // click protection.
    slot->webViewDelegate()->opener()->setAutoClickProtected(true);
    auto html = std::make_shared<VODAd>();
    html->setAdHTML(QStringLiteral("<p>ad</p>"));
    slot->processAdResponse(html);
    // No script delegate remains after the plain HTML ad is processed.
    EXPECT_FALSE(delegate());
    EXPECT_TRUE(slot->webViewDelegate()->opener()->autoClickProtected());
    EXPECT_EQ(slot->webView()->delegate(), slot->webViewDelegate());
}

TEST_F(NetworkScript, APageThatStaysBlankFailsAfterAHundredChecks)
{
    loadScriptAd();
    // kMaximumBlankChecks checks on a blank page leave the timer running and report nothing, after
    // which the count reads 100; only the next check fails with a network error and stops the
    // timer.
    for (unsigned i = 0; i < VODAdNetworkJavasSciptWebViewDelegate::kMaximumBlankChecks; ++i) {
        ASSERT_TRUE(delegate()->checkRenderingTimer()) << "check " << i << " state " << slot->state();
        delegate()->checkRenderingTimer()->fire();
    }
    ASSERT_TRUE(delegate()->checkRenderingTimer());
    EXPECT_TRUE(events.failures.isEmpty());
    EXPECT_EQ(delegate()->checkRenderingCount(), 100u);
    delegate()->checkRenderingTimer()->fire();
    EXPECT_EQ(events.failures, QList<int>{kVODErrorNetworkError});
    EXPECT_FALSE(delegate()->checkRenderingTimer());
}

} // namespace
