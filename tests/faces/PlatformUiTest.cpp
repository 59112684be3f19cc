/*
 * Tests the platform UI layer built on Qt widgets, each test building its own views. The animation
 * tests check that model values change at once while presentation values move, and that completion
 * callbacks run later from the event loop. The view-controller test traces appearance callbacks
 * and rotation around a modal presentation through the shared application, which it resets before
 * and after. The remaining tests cover the control events a button sends for press, drag and
 * release sequences, and how background colours, mask images and ancestors' alpha decide what is
 * drawn and whether a view tells Qt it is opaque.
 */
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include "platform/foundation/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <QTemporaryDir>
#include <QTest>

using namespace platform;

TEST(ViewAnimation, ModelChangesAtOnceWhileTheDrawnValueMoves)
{
    View v(QRectF(0, 0, 10, 10));
    int completions = 0;
    bool finished = false;
    // The first block sets the end values, and the second receives whether the animation ran to
    // its end.
    View::animate(0.2, [&] {
        v.setAlpha(0.0);
        v.setFrame(QRectF(100, 0, 10, 10));
    }, [&](bool f) {
        ++completions;
        finished = f;
    });
    EXPECT_EQ(v.alpha(), 0.0); // the model reads back the end value
    EXPECT_EQ(v.frame(), QRectF(100, 0, 10, 10));
    // The presentation value still reads the start value of 1 until the 0.2 s run is over.
    EXPECT_EQ(v.presentationAlpha(), 1.0);
    EXPECT_TRUE(v.hasAnimations());
    ASSERT_TRUE(testsupport::waitUntil([&] { return completions == 1; }));
    EXPECT_TRUE(finished);
    EXPECT_EQ(v.presentationAlpha(), 0.0);
    EXPECT_EQ(v.geometry(), QRect(100, 0, 10, 10));
    // A further turn of the event loop shows that the completion runs exactly once.
    testsupport::flushEvents();
    EXPECT_EQ(completions, 1);
}

TEST(ViewAnimation, ReplacedAnimationEndsUnfinishedAndEmptyBlocksCompleteLater)
{
    View v;
    bool firstFinished = true;
    int firstCalls = 0;
    View::animate(1.0, [&] { v.setAlpha(0.0); }, [&](bool f) {
        firstFinished = f;
        ++firstCalls;
    });
    // A second animation of the same property replaces the first, whose completion receives false;
    // the model keeps the second value, 0.5.
    View::animate(0.05, [&] { v.setAlpha(0.5); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return firstCalls == 1; }));
    EXPECT_FALSE(firstFinished);
    EXPECT_EQ(v.alpha(), 0.5);

    bool called = false;
    // An animation that changes nothing still completes, but only from the event loop, never
    // inside animate itself.
    View::animate(0.3, [] {}, [&](bool) { called = true; });
    EXPECT_FALSE(called); // not inside the call
    ASSERT_TRUE(testsupport::waitUntil([&] { return called; }));
}

namespace {

// Appends each lifecycle and rotation callback, prefixed with its name, to a list the test owns,
// so the order across several controllers can be compared; mask sets the orientations it reports
// as supported.
class Recorder : public ViewController {
public:
    Recorder(QString name, QStringList* log) : name_(std::move(name)), log_(log) {}
    void viewDidLoad() override { *log_ << name_ + QStringLiteral(" load"); }
    void viewWillAppear(bool) override { *log_ << name_ + QStringLiteral(" willAppear"); }
    void viewDidAppear(bool) override { *log_ << name_ + QStringLiteral(" didAppear"); }
    void viewWillDisappear(bool) override { *log_ << name_ + QStringLiteral(" willDisappear"); }
    void viewDidDisappear(bool) override { *log_ << name_ + QStringLiteral(" didDisappear"); }
    int supportedInterfaceOrientations() override { return mask; }
    bool shouldAutorotateToInterfaceOrientation(int o) override
    {
        *log_ << name_ + QStringLiteral(" rotate %1").arg(o);
        return true;
    }
    int mask = InterfaceOrientationMaskAll;

private:
    QString name_;
    QStringList* log_;
};

} // namespace

TEST(ViewControllers, AppearanceOrderAroundModalPresentationAndRotation)
{
    // Rotation and presentation state live in the shared application, so each run starts from a
    // fresh one.
    Application::resetSharedInstance();
    QStringList log;
    auto* root = new Recorder(QStringLiteral("A"), &log);
    {
        Window window;
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        testsupport::flushEvents();
        EXPECT_EQ(log, (QStringList{"A load", "A willAppear", "A didAppear"}));

        log.clear();
        QPointer<Recorder> b = new Recorder(QStringLiteral("B"), &log);
        b->setModalTransitionStyle(ModalTransitionStyleFlipHorizontal);
        bool presented = false;
        root->presentViewController(b, true, [&] { presented = true; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return presented; }));
        // B loads before any appearance callback, A's willDisappear comes before B's willAppear,
        // and A's didDisappear comes last.
        EXPECT_EQ(log, (QStringList{"B load", "A willDisappear", "B willAppear", "B didAppear", "A didDisappear"}));
        EXPECT_EQ(root->presentedViewController(), b.data());
        EXPECT_FALSE(root->view()->isVisible());

        // A portrait-only screen on top keeps the window upright.
        log.clear();
        // Orientation 3 is refused while the portrait-only B is on top, so the window keeps its
        // 320 x 480 portrait size.
        b->mask = InterfaceOrientationMaskPortrait;
        EXPECT_FALSE(rotateInterfaceOrientation(3));
        EXPECT_EQ(window.size(), QSize(320, 480));

        // Gone, it lets the interface follow the device, which was turned.
        bool dismissed = false;
        // Without animation the completion runs inside the call; after B is gone, the device
        // orientation refused earlier is applied to A, which is why "A rotate 3" comes last and
        // the window becomes 480 x 320.
        b->dismissViewController(false, [&] { dismissed = true; });
        EXPECT_TRUE(dismissed);
        EXPECT_EQ(log, (QStringList{"B willDisappear", "A willAppear", "A didAppear", "B didDisappear", "A rotate 3"}));
        EXPECT_EQ(window.size(), QSize(480, 320));
        // Deferred deletes are flushed so that the QPointer to B reads null if the presentation
        // deleted it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(b); // the presentation owned it
        EXPECT_TRUE(root->view()->isVisible());

        // Presenting a portrait-only screen in landscape turns upright first.
        log.clear();
        auto* c = new Recorder(QStringLiteral("C"), &log);
        c->mask = InterfaceOrientationMaskPortrait;
        // Presenting portrait-only C while in landscape first asks A to rotate to orientation 1,
        // so C's view gets the full 320 x 480 frame.
        root->presentViewController(c, false);
        EXPECT_EQ(log.value(0), QStringLiteral("A rotate 1"));
        EXPECT_EQ(window.size(), QSize(320, 480));
        EXPECT_EQ(c->view()->frame(), QRectF(0, 0, 320, 480));
        c->dismissViewController(false);
        EXPECT_EQ(window.size(), QSize(480, 320)) << "back to the device's side";

        log.clear();
        // Orientation 4 is accepted: A is on top again and allows all orientations.
        EXPECT_TRUE(rotateInterfaceOrientation(4));
        EXPECT_EQ(window.size(), QSize(480, 320));
        EXPECT_EQ(root->view()->frame(), QRectF(0, 0, 480, 320));
        EXPECT_EQ(root->interfaceOrientation(), 4);
        EXPECT_EQ(log, QStringList{"A rotate 4"});
        window.setRootViewController(static_cast<QWidget*>(nullptr));
    }
    delete root;
    Application::resetSharedInstance();
}

TEST(Buttons, TouchSequencesSendTheirControlEvents)
{
    View host(QRectF(0, 0, 300, 300));
    host.show();
    auto* b = new Button(Button::TypeCustom);
    b->setFrame(QRectF(100, 100, 40, 40));
    host.addSubview(b);
    QStringList events;
    b->addTarget(nullptr, [&](Button*) { events << "down"; }, Button::TouchDown);
    b->addTarget(nullptr, [&](Button*) { events << "outside"; }, Button::TouchDragOutside);
    b->addTarget(nullptr, [&](Button*) { events << "upInside"; }, Button::TouchUpInside);
    b->addTarget(nullptr, [&](Button*) { events << "upOutside"; }, Button::TouchUpOutside);

    // The click lands at (20, 20), inside the 40 x 40 button, giving down then upInside; the
    // highlight clears on release.
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(events, (QStringList{"down", "upInside"}));
    EXPECT_FALSE(b->isHighlighted());

    // A drag far beyond the slack: outside, released outside.
    events.clear();
    QTest::mousePress(b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(b->isHighlighted());
    // The move is sent by hand with the left button held; (200, 20) lies 160 px past the right
    // edge, which produces TouchDragOutside, and the release there produces upOutside.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 20), b->mapToGlobal(QPointF(200, 20)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(b, &move);
    QTest::mouseRelease(b, Qt::LeftButton, Qt::NoModifier, QPoint(200, 20));
    EXPECT_EQ(events, (QStringList{"down", "outside", "upOutside"}));

    // A disabled button ignores touches.
    events.clear();
    // A disabled button produces no control events at all, not even down.
    b->setEnabled(false);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(events.isEmpty());
}

TEST(ViewDrawing, AMaskImageLetsTheBackgroundColourThroughItsShapeOnly)
{
    // A 20 x 20 mask: opaque black, with a clear 10 x 10 hole in the middle.
    QImage mask(20, 20, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::black);
    // Pixels set to 0 are fully transparent in premultiplied ARGB; the hole spans mask pixels 5 to
    // 14, which is parent pixels 15 to 24 once the icon sits at (10, 10).
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x)
            mask.setPixel(x, y, 0);
    View parent(QRectF(0, 0, 40, 40));
    parent.setBackgroundColor(Color::whiteColor());
    // A fresh icon is made for each mode and deleted at the end of the pass, so the next grab does
    // not see the previous icon.
    for (bool masks : {false, true}) {
        auto* icon = new ImageView(Image(mask, 1.0));
        icon->setFrame(QRectF(10, 10, 20, 20));
        icon->setBackgroundColor(Color::red());
        icon->setContentMasksBackground(masks);
        parent.addSubview(icon);
        const QImage shot = parent.grab().toImage();
        // Parent pixel (20, 20) lies in the hole, so red shows there in both modes. Parent pixel
        // (11, 11) is mask pixel (1, 1), which is opaque black: it is drawn black without masking,
        // and with masking the parent's white shows instead.
        EXPECT_EQ(shot.pixelColor(20, 20), QColor(Qt::red)) << masks;
        // Around the hole: the image's black, or with a mask what lies behind.
        EXPECT_EQ(shot.pixelColor(11, 11), masks ? QColor(Qt::white) : QColor(Qt::black));
        delete icon;
    }
}

// A view marks itself opaque to Qt only while it covers all of its pixels:
// a full colour or an alpha-less pattern, shown at full alpha all the way up.
// Behind a fading ancestor what lies beneath must still be painted.
TEST(ViewDrawing, AViewIsOpaqueOnlyWhileItCoversWhatLiesBeneath)
{
    View root(QRectF(0, 0, 40, 40));
    root.setBackgroundColor(Color::whiteColor());
    auto* fader = new View(QRectF(0, 0, 40, 40));
    root.addSubview(fader);
    auto* child = new View(QRectF(10, 10, 20, 20));
    fader->addSubview(child);
    // Reads the flag Qt uses to skip painting what lies behind a widget.
    const auto opaque = [&] { return child->testAttribute(Qt::WA_OpaquePaintEvent); };
    const auto centre = [&] { return root.grab().toImage().pixelColor(20, 20); };

    EXPECT_FALSE(opaque()) << "no colour";
    child->setBackgroundColor(Color::black());
    EXPECT_TRUE(opaque());
    EXPECT_EQ(centre(), QColor(Qt::black));

    fader->setAlpha(0.5);
    EXPECT_FALSE(opaque()) << "an ancestor fades";
    // Black at half alpha over white gives about 255 × 0.5 ≈ 128 in red; the tolerance of 2 allows
    // for rounding.
    EXPECT_NEAR(centre().red(), 128, 2) << "the white beneath shows through";
    fader->setAlpha(1.0);
    EXPECT_TRUE(opaque());

    child->setBackgroundColor(Color::white(0.0, 0.5));
    EXPECT_FALSE(opaque()) << "a translucent colour";

    // RGB32 has no alpha channel, so a pattern made from it counts as covering. The same red
    // converted to premultiplied ARGB has an alpha channel, even though every pixel is opaque, and
    // clears the flag.
    QImage rgb(4, 4, QImage::Format_RGB32);
    rgb.fill(Qt::red);
    child->setBackgroundColor(Color::patternImage(Image(rgb, 1.0)));
    EXPECT_TRUE(opaque());
    EXPECT_EQ(centre(), QColor(Qt::red));
    child->setBackgroundColor(Color::patternImage(Image(rgb.convertToFormat(QImage::Format_ARGB32_Premultiplied), 1.0)));
    EXPECT_FALSE(opaque()) << "a pattern with an alpha channel";
    child->setBackgroundColor(Color::black());
    child->setContentMasksBackground(true);
    EXPECT_FALSE(opaque()) << "content that cuts the colour";
    child->setContentMasksBackground(false);

    // Moved under a faded view, then shown again with an animation: the
    // flag follows the alpha drawn, not the model value.
    auto* faded = new View(QRectF(0, 0, 40, 40));
    faded->setAlpha(0.2);
    root.addSubview(faded);
    faded->addSubview(child);
    EXPECT_FALSE(opaque());
    View::animate(0.05, [&] { faded->setAlpha(1.0); });
    EXPECT_FALSE(opaque()) << "still fading in";
    ASSERT_TRUE(testsupport::waitUntil([&] { return opaque(); }, 5000));
}

// A bitmap file without alpha loads opaque; one with alpha keeps it.
TEST(ViewDrawing, BitmapsWithoutAlphaLoadOpaque)
{
    QTemporaryDir dir;
    QImage rgb(2, 2, QImage::Format_RGB32), argb(2, 2, QImage::Format_ARGB32);
    rgb.fill(Qt::blue);
    // An alpha of 128 with no premultiplication, so the saved file keeps a real alpha channel.
    argb.fill(QColor(0, 0, 255, 128));
    ASSERT_TRUE(rgb.save(dir.filePath(QStringLiteral("rgb.png"))));
    ASSERT_TRUE(argb.save(dir.filePath(QStringLiteral("argb.png"))));
    const Image opaque = Image::imageWithContentsOfFile(dir.filePath(QStringLiteral("rgb.png")));
    const Image clear = Image::imageWithContentsOfFile(dir.filePath(QStringLiteral("argb.png")));
    EXPECT_TRUE(Color::patternImage(opaque).isOpaque());
    EXPECT_FALSE(Color::patternImage(clear).isOpaque());
    // The loaded image keeps the stored alpha of 128 rather than being flattened to opaque.
    EXPECT_EQ(clear.image().pixelColor(0, 0).alpha(), 128);
}
