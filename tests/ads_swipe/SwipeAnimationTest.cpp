// The swipe animation's plans and rules on their own: the frames each plan
// moves the sheet and the ad's picture through on a 320 x 480 screen, the
// duration it takes from the ad's settings, and how far a finger has
// pulled (the screen's edges included).
#include "SwipeFixture.h"

#include "ads/web/VODAnimationContext.h"
#include "ads/web/VODPercentDrivenUserInteractionAnimationController.h"
#include "ads/web/VODViewControllerFullScreenSwipeAnimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace swipetest;
using Animation = VODViewControllerFullScreenSwipeAnimation;
using Controller = VODPercentDrivenUserInteractionAnimationController;

namespace {

// The full-screen frame of the sheet, which SetUp also gives the sheet before every test.
const QRectF kScreen(0, 0, 320, 480);
// The ad is 50 points tall at y 200, so its top edge is 200 and its bottom edge 250. The draggable
// plans start the sheet from those edges: 200 - 480 = -280 coming down, and 250 going up.
const QRectF kAd(0, 200, 320, 50);
// The finger's start lies inside the ad (200 to 250). Plans without a picture start the sheet's
// edge here: 230 - 480 = -250 coming down, and 230 going up.
constexpr double kStartY = 230;

// A shown window with the app's screen, an ad on it at kAd and a sheet
// to bring over it; transitions run in the platform's own context.
class PlanScreen : public ::testing::Test {
protected:
    // The root is set and the window shown before the sheet is made, so the screen already holds
    // the root's view when a transition adds the sheet's. The ASSERT ends SetUp early, skipping
    // setStartY, if init gives no animation.
    void SetUp() override
    {
        platform::Application::resetSharedInstance();
        window = std::make_unique<platform::Window>();
        root = new platform::ViewController(window.get());
        window->setRootViewController(root);
        window->show();
        adView = new platform::View(kAd);
        root->view()->addSubview(adView);
        sheet = new platform::ViewController(window.get());
        sheet->view()->setFrame(kScreen);
        animation = Animation::init();
        ASSERT_TRUE(animation);
        animation->setStartY(kStartY);
    }
    void TearDown() override
    {
        // The animation goes before the window and its views. Flushing DeferredDelete then runs
        // any deleteLater calls, so nothing from one test lives into the next.
        animation.reset();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The platform's interactive context of a presentation or dismissal;
    // `completed` hears how it ended.
    platform::ViewControllerTransitionContext* context(bool presenting, std::optional<bool>* completed)
    {
        // A presentation goes from root to sheet and a dismissal from sheet to root. The callback
        // writes through `completed`, so the caller's optional must outlive the context.
        return new platform::ViewControllerTransitionContext(
            window->screen(), presenting ? root : sheet, presenting ? sheet : root, true,
            [completed](bool c) { *completed = c; }, window.get());
    }

    std::unique_ptr<platform::Window> window;
    platform::ViewController* root = nullptr;
    platform::ViewController* sheet = nullptr;
    platform::View* adView = nullptr;
    std::unique_ptr<Animation> animation;
};

// Direction 1 is top to bottom, 2 bottom to top and 0 none, as the table's comments show. A
// draggable row passes adView as the draggable view.
struct PlanRow {
    const char* name;
    int direction;
    bool draggable;
    QRectF sheetStart;
    QRectF pictureStart, pictureEnd; // empty: no picture moves
};

} // namespace

// Every row presents and then dismisses with the same animation and sheet. Each row must leave the
// sheet settled, or the next row's start frames would differ.
TEST_F(PlanScreen, FourPlansMoveTheSheetAndTheAdsPictureThroughTheirFrames)
{
    // The pictures' end frames lie just off the screen: y 480 below it when coming down, and -50
    // above it when going up.
    const QList<PlanRow> rows{
        // The sheet comes down with its bottom edge on the ad's top, the
        // ad's picture pushed below the screen.
        {"top to bottom, draggable", 1, true, QRectF(0, 200 - 480, 320, 480), kAd, QRectF(0, 480, 320, 50)},
        // Without a picture the sheet's edge starts at the finger.
        {"top to bottom", 1, false, QRectF(0, kStartY - 480, 320, 480), {}, {}},
        // Up from below the ad, the picture pushed above the screen.
        {"bottom to top, draggable", 2, true, QRectF(0, 250, 320, 480), kAd, QRectF(0, -50, 320, 50)},
        {"bottom to top", 2, false, QRectF(0, kStartY, 320, 480), {}, {}},
        // No direction: the bottom-to-top plans.
        {"no direction, draggable", 0, true, QRectF(0, 250, 320, 480), kAd, QRectF(0, -50, 320, 50)},
    };
    for (const PlanRow& row : rows) {
        SCOPED_TRACE(row.name);
        animation->setDirection(row.direction);
        // Passing nullptr clears a draggable view left by the previous row.
        animation->setDraggableView(row.draggable ? adView : nullptr);

        // Presentation.
        std::optional<bool> presented;
        auto* present = context(true, &presented);
        animation->willAnimatePresentation();
        animation->animateTransition(*present);
        // Right after animateTransition, before any progress, every frame is at its start.
        EXPECT_EQ(sheet->view()->frame(), row.sheetStart);
        EXPECT_EQ(animation->animatedViewFrameBeforeAnimation(), row.sheetStart);
        EXPECT_EQ(animation->draggableViewShownOnPresentation(), row.draggable);
        // Only visible SnapshotView children of the screen count as pictures.
        QList<platform::SnapshotView*> shown = pictures(window->screen());
        ASSERT_EQ(shown.size(), row.draggable ? 1 : 0);
        if (row.draggable) {
            EXPECT_EQ(shown[0]->frame(), row.pictureStart);
            EXPECT_EQ(animation->draggableViewEndFrameAfterAnimation(), row.pictureEnd);
            // The picture lies over the sheet, the sheet over the app.
            const QObjectList order = window->screen()->children();
            EXPECT_GT(order.indexOf(shown[0]), order.indexOf(sheet->view()));
            EXPECT_GT(order.indexOf(sheet->view()), order.indexOf(root->view()));
        }
        // A progress of 1.0 moves every frame to its end without completing the transition.
        present->updateInteractiveTransition(1.0);
        EXPECT_EQ(sheet->view()->frame(), kScreen);
        if (row.draggable)
            EXPECT_EQ(shown[0]->frame(), row.pictureEnd);
        present->finishInteractiveTransition();
        // The completion is waited for, not read at once, since the context may report it later.
        ASSERT_TRUE(testsupport::waitUntil([&] { return presented.has_value(); }));
        EXPECT_TRUE(*presented);
        EXPECT_TRUE(pictures(window->screen()).isEmpty()) << "the picture leaves with its transition";

        // Dismissal plays the presentation back.
        std::optional<bool> dismissed;
        auto* dismiss = context(false, &dismissed);
        animation->willAnimateDismissal();
        animation->animateTransition(*dismiss);
        EXPECT_EQ(sheet->view()->frame(), kScreen);
        shown = pictures(window->screen());
        ASSERT_EQ(shown.size(), row.draggable ? 1 : 0);
        if (row.draggable)
            EXPECT_EQ(shown[0]->frame(), row.pictureEnd);
        // At full progress the dismissal puts the sheet back at its start and the picture back on
        // the ad.
        dismiss->updateInteractiveTransition(1.0);
        EXPECT_EQ(sheet->view()->frame(), row.sheetStart);
        if (row.draggable)
            EXPECT_EQ(shown[0]->frame(), kAd);
        dismiss->finishInteractiveTransition();
        ASSERT_TRUE(testsupport::waitUntil([&] { return dismissed.has_value(); }));
        EXPECT_TRUE(*dismissed);
    }
}

// The plan is chosen at presentation, with no picture. Setting a draggable view afterwards adds
// none to the restoring plan, which runs the non-draggable top-to-bottom frames back: from kScreen
// to 230 - 480 = -250.
TEST_F(PlanScreen, AnAdMadeDraggableAfterItsPresentationDoesNotMoveOnDismissal)
{
    animation->setDirection(1);
    std::optional<bool> done;
    auto* present = context(true, &done);
    animation->willAnimatePresentation();
    const auto plan = animation->topToBottomPresentationAnimationContext(*present);
    EXPECT_FALSE(plan->draggableViewScreenshot());
    present->completeTransition(true);

    animation->setDraggableView(adView);
    auto* dismiss = context(false, &done);
    // The sheet is put where a finished presentation leaves it, so the restoring plan starts from
    // the full screen.
    sheet->view()->setFrame(kScreen);
    const auto restore = animation->restoringAnimationContext(*dismiss);
    EXPECT_FALSE(restore->draggableViewScreenshot());
    EXPECT_EQ(restore->animatedViewController(), sheet);
    EXPECT_EQ(restore->animatedViewStartFrame(), kScreen);
    EXPECT_EQ(restore->animatedViewEndFrame(), QRectF(0, kStartY - 480, 320, 480));
    dismiss->completeTransition(true);
}

// A picture is kept only when both of its frames have the ad's size of 320 x 50. The scaled row
// differs in both frames and the third row only in the end height. A dropped picture loses its
// screenshot and frames, and the animation's end frame is reset to an empty rect.
TEST_F(PlanScreen, APictureWhoseFramesAreNotTheAdsSizeIsDropped)
{
    animation->setDraggableView(adView);
    struct Row {
        QRectF start, end;
        bool dropped;
    };
    const QList<Row> rows{
        {kAd, QRectF(0, 480, 320, 50), false},
        {QRectF(0, 200, 160, 25), QRectF(0, 480, 160, 25), true}, // a scaled ad
        {kAd, QRectF(0, 480, 320, 49), true},
    };
    for (const Row& row : rows) {
        VODAnimationContext plan;
        // A QPointer becomes null when its view is deleted, which is how the deletion is seen.
        QPointer<platform::View> picture = new platform::View;
        plan.setDraggableViewScreenshot(picture);
        plan.setDraggableViewStartFrame(row.start);
        plan.setDraggableViewEndFrame(row.end);
        // The animation's own end frame is set too, so the test can see whether a drop clears it.
        animation->setDraggableViewEndFrameAfterAnimation(row.end);
        EXPECT_EQ(animation->removeDraggableViewAnimationIfInvalidForAnimationContext(plan), row.dropped);
        EXPECT_EQ(plan.draggableViewScreenshot() == nullptr, row.dropped);
        EXPECT_EQ(picture.isNull(), row.dropped) << "a dropped picture is deleted";
        EXPECT_EQ(plan.draggableViewStartFrame(), row.dropped ? QRectF() : row.start);
        EXPECT_EQ(plan.draggableViewEndFrame(), row.dropped ? QRectF() : row.end);
        EXPECT_EQ(animation->draggableViewEndFrameAfterAnimation(), row.dropped ? QRectF() : row.end);
    }
}

TEST(SwipeDuration, ZeroNegativeMissingOrNotANumberTakeOneSecond)
{
    // Missing, zero, negative and text values all give one second. The text "0.3" shows that a
    // number in a string is not read as a number. 0.25 and 2 are taken as given.
    const QList<QPair<QVariant, double>> rows{
        {QVariant(), 1.0},  {0, 1.0},     {-0.5, 1.0}, {QStringLiteral("0.3"), 1.0},
        {0.25, 0.25},       {2, 2.0},
    };
    for (const auto& [value, seconds] : rows) {
        SCOPED_TRACE(value.toString().toStdString());
        QVariantMap settings{{"app_store_product_id", 42},
                             {"swipeable_rectangles", QVariantList{QVariantMap{{"x", 0}, {"y", 0}, {"width", 320}, {"height", 50}}}}};
        // The missing-value row leaves the key out entirely, not just empty.
        if (value.isValid())
            settings.insert("swipe_animation_transition_duration", value);
        SwipeScreen screen(settings);
        // The animation is checked only after the enable message; the ASSERTs end the row if
        // enabling fails.
        screen.send("enableSwipeToViewController?swipe_direction=top_to_bottom");
        ASSERT_TRUE(screen.slot()->swipeToViewControllerEnabled());
        ASSERT_TRUE(screen.slot()->animation());
        // The duration comes from the settings alone; no transition context is passed.
        EXPECT_EQ(screen.slot()->animation()->transitionDuration(nullptr), seconds);
    }
}

TEST(SwipeProgress, ThePullsShareOfTheWayToTheScreensEdgeGuardedAtTheEdges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        int direction;
        double touchY, startY, height, progress;
    };
    // Down is (touchY - startY) / (height - startY): (180 - 80) / 400 = 0.25. Up is (startY -
    // touchY) / startY: (400 - 100) / 400 = 0.75. No direction pulls up: (200 - 100) / 200 = 0.5.
    // A start on or beyond the edge leaves no way to go, and the expected progress is 0 rather
    // than a division by zero or a negative share. NaN and a zero height also give 0.
    const QList<Row> rows{
        {"down, a quarter", 1, 180, 80, 480, 0.25},
        {"down, past the edge", 1, 600, 80, 480, 1.0},
        {"down, back above the start", 1, 40, 80, 480, 0.0},
        {"down from the bottom edge", 1, 480, 480, 480, 0.0},
        {"down from below the screen", 1, 470, 500, 480, 0.0},
        {"up, three quarters", 2, 100, 400, 480, 0.75},
        {"up, past the edge", 2, -30, 400, 480, 1.0},
        {"up from the top edge", 2, 0, 0, 480, 0.0},
        {"up from above the screen", 2, -20, -5, 480, 0.0},
        {"no direction pulls up", 0, 100, 200, 480, 0.5},
        {"not a number", 1, nan, 80, 480, 0.0},
        {"no screen", 1, 10, 0, 0, 0.0},
    };
    for (const Row& r : rows) {
        const double p = Controller::progressForTouchY(r.direction, r.touchY, r.startY, r.height);
        EXPECT_DOUBLE_EQ(p, r.progress) << r.name;
        // Every row, guarded or not, must stay within 0 to 1.
        EXPECT_TRUE(p >= 0.0 && p <= 1.0) << r.name;
    }
}

TEST(SwipeProgress, ALetGoFinishesOnlyMovingTheSwipesWay)
{
    struct Row {
        int direction;
        bool presenting;
        double velocityY;
        bool finishes;
    };
    // When presenting, down (1) finishes only with a positive velocity and up (2) only with a
    // negative one; no direction acts as up, and zero speed never finishes. When dismissing, the
    // signs reverse.
    const QList<Row> rows{
        {1, true, 300, true},   {1, true, -300, false},  {1, true, 0, false},
        {2, true, -300, true},  {2, true, 300, false},   {0, true, -1, true},
        {1, false, -300, true}, {1, false, 300, false},  {2, false, 300, true},
        {2, false, -300, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Controller::shouldFinishWithVelocityY(r.direction, r.presenting, r.velocityY), r.finishes)
            << r.direction << " " << r.presenting << " " << r.velocityY;
}
