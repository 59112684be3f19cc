// A turn of the device reaches a rich-media ad as new screen information.
#include "ads/core/VODAd.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/web/FakeWebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace {

// A screen that turns every way and keeps its banner along its bottom edge.
class BannerScreen : public platform::ViewController {
public:
    // Held through QPointer, so it reads null once the slot's web view is destroyed; placeBanner
    // dereferences it unchecked, so it must be set before any rotation or direct call.
    QPointer<VODWebView> banner;
    int supportedInterfaceOrientations() override { return platform::InterfaceOrientationMaskAll; }
    // Each rotation re-places the banner, so its frame follows the view's new size.
    void didRotateFromInterfaceOrientation(int) override { placeBanner(); }
    void placeBanner()
    {
        const QRectF bounds = view()->frame();
        // A 50-point strip at full width along the bottom edge; a 480 by 320 view gives (0, 270,
        // 480, 50), the bounds checked after the turn.
        banner->setFrame(QRectF(0, bounds.height() - 50, bounds.width(), 50));
    }
};

TEST(SlotOrientation, ATurnOfTheDeviceTellsARichMediaAdItsNewScreen)
{
    // Emptying the cache and resetting the application lets the slot's web view come from the fake
    // factory below instead of a reused one.
    emptyWebViewCache();
    platform::Application::resetSharedInstance();
    platform::FakeWebView::FactoryScope fakes;
    auto* screen = new BannerScreen;
    {
        platform::Window window;
        window.setRootViewController(screen);
        window.makeKeyAndVisible();
        VODSlot slot;
        // Set before placeBanner runs, because placeBanner dereferences the banner.
        screen->banner = slot.webView();
        slot.webView()->setParent(screen->view());
        screen->placeBanner();
        slot.webView()->show();
        auto ad = std::make_shared<VODAd>();
        ad->setMRAIDEnabled(true);
        slot.finishedLoadingAdResponse(ad);
        auto* page = qobject_cast<platform::FakeWebView*>(slot.webView()->webView());
        ASSERT_NE(page, nullptr);
        // Flushes pending events first, so messages queued asynchronously are counted, then keeps
        // only screen-info messages in the order they were sent.
        auto screenInfos = [page] {
            testsupport::flushEvents();
            QStringList out;
            for (const QString& s : page->evaluatedScripts())
                if (s.startsWith(QLatin1String("VURE_ReceiveMessage('onScreenInfoChanged'")))
                    out << s;
            return out;
        };

        slot.didLoadMRAIDAd();
        ASSERT_EQ(screenInfos().size(), 1);
        EXPECT_TRUE(screenInfos().last().contains(QLatin1String("\"isOrientationLandscape\":\"0\"")));

        ASSERT_TRUE(platform::rotateInterfaceOrientation(3));
        // The message after a turn arrives asynchronously, so the test waits for the count to
        // reach 2.
        ASSERT_TRUE(testsupport::waitUntil([&] { return screenInfos().size() == 2; }));
        EXPECT_TRUE(screenInfos().last().contains(QLatin1String("\"isOrientationLandscape\":\"1\"")));
        EXPECT_EQ(slot.creativeViewBounds(), QRectF(0, 270, 480, 50));

        // An ad that went stops listening.
        slot.didUnloadMRAIDAd();
        // Once the ad has unloaded, another turn sends nothing and the count stays at 2.
        ASSERT_TRUE(platform::rotateInterfaceOrientation(1));
        EXPECT_EQ(screenInfos().size(), 2);
        // The root is cleared while the window still exists; the screen is deleted by hand only
        // after the window's scope has closed.
        window.setRootViewController(static_cast<QWidget*>(nullptr));
    }
    delete screen;
    // Resetting again leaves later tests a fresh application and an empty cache.
    platform::Application::resetSharedInstance();
    emptyWebViewCache();
}

} // namespace
