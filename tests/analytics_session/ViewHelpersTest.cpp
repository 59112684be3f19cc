/*
 * Tests DuzezuUtil's view helpers against real platform windows and views: viewIsVisible,
 * removeViewFromSuperview and isKeyWindowAlertView. Each test builds its own window and makes it
 * key, checking the helpers before and after. TearDown clears the shared view facts and resets the
 * application, so the next test starts with no key window.
 */
#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/ViewFacts.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

namespace {

// The analytics view helpers over the real widget tree.
class ViewHelpersTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        platform::ViewFacts::setShared(nullptr);
        platform::Application::resetSharedInstance();
    }
};

// Views of the real widget tree: the window installs the view facts.
TEST_F(ViewHelpersTest, ViewVisibilityInTheKeyWindow)
{
    // A null view is never visible, even before any window exists.
    EXPECT_FALSE(DuzezuUtil::viewIsVisible(nullptr));
    platform::Window window;
    // Parents own their children, so content and view go with window; only view, once detached,
    // needs the manual delete below.
    auto* content = new platform::View(QRectF(0, 0, 320, 480), &window);
    auto* view = new platform::View(QRectF(10, 10, 100, 100), content);
    EXPECT_FALSE(DuzezuUtil::viewIsVisible(view)) << "no key window yet";
    window.makeKeyAndVisible();
    ASSERT_NE(platform::ViewFacts::shared(), nullptr);

    // Frames are in content's 320 by 480 space. Any overlap counts as visible: the 270 case spans
    // 270 to 370, so 50 points stick out yet it passes, and the corner case overlaps by a single
    // point at (319, 479).
    struct Case {
        const char* what;
        QRectF frame;
        bool hidden;
        bool visible;
    } cases[] = {
        {"inside", QRectF(10, 10, 100, 100), false, true},
        {"hidden", QRectF(10, 10, 100, 100), true, false},
        {"half off the right edge", QRectF(270, 10, 100, 100), false, true},
        {"off the window", QRectF(400, 10, 100, 100), false, false},
        {"above the window", QRectF(10, -200, 100, 100), false, false},
        {"at the far corner", QRectF(319, 479, 10, 10), false, true},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's name.
        SCOPED_TRACE(c.what);
        view->setFrame(c.frame);
        view->setHidden(c.hidden);
        EXPECT_EQ(DuzezuUtil::viewIsVisible(view), c.visible);
    }
    // The last case left the view at the corner; it is restored before the clipping check.
    view->setHidden(false);
    view->setFrame(QRectF(10, 10, 100, 100));
    // A superview clips what it holds.
    content->setFrame(QRectF(0, 0, 5, 5));
    // Inside a 5 by 5 content, a frame starting at (10, 10) lies wholly outside its superview, so
    // clipping hides it even though it lies within the window.
    view->setFrame(QRectF(10, 10, 100, 100));
    EXPECT_FALSE(DuzezuUtil::viewIsVisible(view));
    content->setFrame(QRectF(0, 0, 320, 480));
    EXPECT_TRUE(DuzezuUtil::viewIsVisible(view));

    // A view of another window, and one taken out of its superview.
    platform::View elsewhere(QRectF(0, 0, 320, 480));
    // elsewhere is a top-level view outside the key window, so its child is not visible.
    auto* other = new platform::View(QRectF(10, 10, 100, 100), &elsewhere);
    EXPECT_FALSE(DuzezuUtil::viewIsVisible(other));
    DuzezuUtil::removeViewFromSuperview(view);
    EXPECT_EQ(view->parentWidget(), nullptr);
    EXPECT_FALSE(content->children().contains(view));
    EXPECT_FALSE(DuzezuUtil::viewIsVisible(view));
    // A null view must be accepted and ignored.
    DuzezuUtil::removeViewFromSuperview(nullptr);
    // Once detached, view has no owner left to free it.
    delete view;
    // Not a view at all.
    QObject plain;
    // The helper takes any QObject and answers false for one that is not a view.
    EXPECT_FALSE(DuzezuUtil::viewIsVisible(&plain));
}

TEST_F(ViewHelpersTest, KeyWindowShowingAnAlert)
{
    // With no window at all, there is no key window to be an alert.
    EXPECT_FALSE(DuzezuUtil::isKeyWindowAlertView());
    platform::Window window;
    window.makeKeyAndVisible();
    EXPECT_FALSE(DuzezuUtil::isKeyWindowAlertView());
    auto* alert = new platform::AlertView(QStringLiteral("T"), QStringLiteral("M"), nullptr, QStringLiteral("OK"), {});
    alert->show();
    EXPECT_TRUE(DuzezuUtil::isKeyWindowAlertView());
    alert->dismissWithClickedButtonIndex(0); // the alert deletes itself
    // Once dismissed, the alert no longer counts as the key window.
    EXPECT_FALSE(DuzezuUtil::isKeyWindowAlertView());
}

} // namespace
