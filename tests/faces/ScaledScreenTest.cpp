#include "FacesFixture.h"

#include "Classes/SettingsManagerViewController.h"
#include "engine/AppNotifications.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/NotificationCenter.h"

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include "tests/common/ManagedDisplay.h"

#include <gtest/gtest-spi.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <functional>
#include <vector>

namespace {

// Saved as PNG when FACES_SCREENSHOT_DIR names a folder.
QImage grabWindow(QWidget* w, const QString& name)
{
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString dir = qEnvironmentVariable("FACES_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        img.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    return img;
}

// Where a view lies in the window, in window pixels.
QRect inWindow(QWidget* v) { return QRect(v->mapTo(v->window(), QPoint(0, 0)), v->size()); }

class ScaledScreen : public FacesTest {
protected:
    void TearDown() override
    {
        platform::View::setPointScale(1.0);
        FacesTest::TearDown();
    }
    platform::Window* window() { return delegate->window(); }
};

TEST_F(ScaledScreen, TheScreenOfPointsFillsTheWindowCentredAndKeepsItsAspect)
{
    launch();
    struct Case {
        QSize window;
        double scale;
        QRect screen;
    } cases[] = {
        {{640, 960}, 2.0, {0, 0, 640, 960}},
        {{1280, 720}, 1.5, {400, 0, 480, 720}},  // bands left and right
        {{300, 900}, 300 / 320.0, {0, 225, 300, 450}}, // bands above and below
        {{320, 480}, 1.0, {0, 0, 320, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.width());
        window()->resize(c.window);
        window()->layoutScreen();
        EXPECT_DOUBLE_EQ(platform::View::pointScale(), c.scale);
        EXPECT_EQ(inWindow(window()->screen()), c.screen);
        // The views keep their points; on screen they grow with the scale.
        EXPECT_EQ(root()->view()->frame(), QRectF(0, 0, 320, 480));
        EXPECT_EQ(face()->btnInfo()->frame(), QRectF(292, 452, 28, 28));
        const QRect info = inWindow(face()->btnInfo());
        EXPECT_TRUE(QRect(QPoint(0, 0), c.window).contains(info)) << "the info button stays inside the window";
        EXPECT_NEAR(info.width(), 28 * c.scale, 1.0);
        const QImage shot = grabWindow(window(), QStringLiteral("face-%1x%2").arg(c.window.width()).arg(c.window.height()));
        ASSERT_EQ(shot.size(), c.window);
        // The info ring shows in the face colour; the bands are black.
        int lit = 0;
        for (int y = info.top(); y <= info.bottom(); ++y)
            for (int x = info.left(); x <= info.right(); ++x)
                lit += qBlue(shot.pixel(x, y)) > 200 && qRed(shot.pixel(x, y)) < 100;
        EXPECT_GT(lit, 10 * c.scale * c.scale);
        // Loaded at one pixel per point, the images on screen now read the
        // files the scale wants.
        const double files = c.scale >= 1.5 ? 2.0 : 1.0;
        const platform::Image ring = face()->btnInfo()->imageForState(platform::Button::StateNormal);
        EXPECT_EQ(ring.scale(), files);
        EXPECT_EQ(ring.image().size(), QSize(28, 28) * files);
        EXPECT_EQ(face()->view()->backgroundColor().pattern().scale(), files);
        if (c.screen.left() > 0) {
            EXPECT_EQ(shot.pixel(c.screen.left() / 2, c.window.height() / 2), qRgb(0, 0, 0));
        }
    }
}

TEST_F(ScaledScreen, TouchesLandInPointsWhateverTheScale)
{
    launch();
    window()->resize(1280, 720);
    window()->layoutScreen();
    int posted = 0;
    QObject receiver;
    platform::NotificationCenter::defaultCenter().addObserver(&receiver, NOTIFICATION_CLOCK_INTO_BUTTON_PRESSED,
                                                              [&](const platform::Notification&) { ++posted; });
    ClockManagerViewController::setSettingsWindowFactory([]() -> platform::ViewController* { return nullptr; });
    platform::View* info = face()->btnInfo();
    QTest::mouseClick(info, Qt::LeftButton, Qt::NoModifier, info->rect().center());
    EXPECT_EQ(posted, 1) << "a click in the middle of the scaled button is inside it";
    const platform::TouchPoint t{info->mapTo(info->window(), QPointF(info->rect().center())), 1};
    EXPECT_NEAR(t.locationInView(info).x(), 14, 1);
    EXPECT_NEAR(t.locationInView(info).y(), 14, 1);
    ClockManagerViewController::setSettingsWindowFactory({});
    platform::NotificationCenter::defaultCenter().removeObserver(&receiver);
}

TEST_F(ScaledScreen, SettingsOpenedInLandscapeTurnUprightAndShowTheirTabBar)
{
    launch();
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    ASSERT_TRUE(platform::rotateInterfaceOrientation(3)); // Ctrl+Right
    EXPECT_EQ(window()->size(), QSize(480, 320));

    QTest::mouseClick(face()->btnInfo(), Qt::LeftButton, Qt::NoModifier, face()->btnInfo()->rect().center());
    auto* settings = qobject_cast<SettingsManagerViewController*>(root()->presentedViewController());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(platform::Application::shared().statusBarOrientation(), 1);
    EXPECT_EQ(window()->size(), QSize(320, 480));
    EXPECT_EQ(settings->view()->frame(), QRectF(0, 0, 320, 480));
    const QRect bar = inWindow(settings->tabBar());
    EXPECT_TRUE(QRect(QPoint(0, 0), window()->size()).contains(bar)) << "the tab bar is inside the window";
    EXPECT_GE(bar.height(), 40);
    const QImage shot = grabWindow(window(), QStringLiteral("settings-from-landscape"));
    int light = 0;
    for (int y = bar.top(); y <= bar.bottom(); ++y)
        for (int x = bar.left(); x <= bar.right(); ++x)
            light += qGray(shot.pixel(x, y)) > 200;
    EXPECT_GT(light, bar.width() * bar.height() / 2) << "the light tab bar is drawn";

    // While it is up, turning the device is refused; closing it follows the
    // device back to landscape.
    EXPECT_FALSE(platform::rotateInterfaceOrientation(4));
    EXPECT_EQ(window()->size(), QSize(320, 480));
    root()->dismissViewController(false);
    EXPECT_EQ(platform::Application::shared().statusBarOrientation(), 4);
    EXPECT_EQ(window()->size(), QSize(480, 320));
    EXPECT_EQ(face()->view()->frame(), QRectF(0, 0, 480, 320));
}

namespace {

bool fullScreen(const QWidget* w) { return w->windowState() & Qt::WindowFullScreen; }

// A key as the person presses it, to what has the focus in the window.
void press(QWidget* window, Qt::Key key)
{
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, key);
    testsupport::flushEvents();
}

bool showActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

// Tab to the face's (i) button and press it.
void openSettingsByKeys(QWidget* window, QWidget* info)
{
    for (int i = 0; i < 10 && window->focusWidget() != info; ++i)
        press(window, Qt::Key_Tab);
    ASSERT_EQ(window->focusWidget(), info);
    press(window, Qt::Key_Space);
}

} // namespace

// Full screen and back, with the settings opened meanwhile (they turn the
// interface upright): the window comes back in the shape of the orientation
// it has then, the face fills it, and what the app keeps of it has that
// shape.
TEST_F(ScaledScreen, FullScreenAndBackGivesTheWindowItsOrientationsShapeWhateverOpenedMeanwhile)
{
    launch();
    ASSERT_TRUE(showActive(window()));
    ASSERT_TRUE(platform::rotateInterfaceOrientation(3)); // --orientation 3
    ASSERT_EQ(window()->size(), QSize(480, 320));

    press(window(), Qt::Key_F11);
    ASSERT_TRUE(fullScreen(window()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return window()->size() != QSize(480, 320); }));
    ASSERT_NO_FATAL_FAILURE(openSettingsByKeys(window(), face()->btnInfo()));
    ASSERT_TRUE(qobject_cast<SettingsManagerViewController*>(root()->presentedViewController()));
    EXPECT_EQ(platform::Application::shared().statusBarOrientation(), 1);

    press(window(), Qt::Key_F11);
    ASSERT_FALSE(fullScreen(window()));
    EXPECT_TRUE(testsupport::waitUntil([&] { return window()->size() == QSize(320, 480); }, 10000))
        << "upright settings: " << window()->width() << "x" << window()->height();
    press(window(), Qt::Key_Escape);
    ASSERT_EQ(root()->presentedViewController(), nullptr);
    EXPECT_EQ(platform::Application::shared().statusBarOrientation(), 3);
    EXPECT_TRUE(testsupport::waitUntil([&] { return window()->size() == QSize(480, 320); }, 10000))
        << "on its side again: " << window()->width() << "x" << window()->height();
    EXPECT_EQ(inWindow(window()->screen()), QRect(0, 0, 480, 320)) << "the face fills the window, no bands";
    EXPECT_EQ(grabWindow(window(), QStringLiteral("landscape-after-full-screen")).size(), QSize(480, 320));

    // What the app keeps at quit.
    const QVariantMap kept = window()->savedGeometry();
    QWidget probe;
    ASSERT_TRUE(probe.restoreGeometry(kept.value(QStringLiteral("geometry")).toByteArray()));
    EXPECT_EQ(probe.size(), QSize(480, 320));
    EXPECT_TRUE(platform::isLandscape(kept.value(QStringLiteral("orientation")).toInt()));

    // Later turns give each orientation its shape.
    ASSERT_TRUE(platform::rotateInterfaceOrientation(1));
    EXPECT_EQ(window()->size(), QSize(320, 480));
    ASSERT_TRUE(platform::rotateInterfaceOrientation(4));
    EXPECT_EQ(window()->size(), QSize(480, 320));
}

// Quit full screen after a turn: what is kept is the window's own size with
// the orientation that size has, so a next run stood the other way gets it
// turned once it leaves full screen.
TEST_F(ScaledScreen, AWindowKeptFullScreenAfterATurnComesBackInTheNextRunsShape)
{
    launch();
    ASSERT_TRUE(showActive(window()));
    ASSERT_TRUE(platform::rotateInterfaceOrientation(3));
    press(window(), Qt::Key_F11);
    ASSERT_TRUE(testsupport::waitUntil([&] { return fullScreen(window()) && window()->size() != QSize(480, 320); }));
    ASSERT_TRUE(platform::rotateInterfaceOrientation(1));
    const QVariantMap kept = window()->savedGeometry();
    press(window(), Qt::Key_F11);
    ASSERT_TRUE(testsupport::waitUntil([&] { return window()->size() == QSize(320, 480); }, 10000))
        << window()->width() << "x" << window()->height();

    // The next run starts upright.
    platform::Window next;
    ASSERT_TRUE(next.restoreSavedGeometry(kept));
    ASSERT_TRUE(showActive(&next));
    ASSERT_TRUE(fullScreen(&next));
    press(&next, Qt::Key_F11);
    ASSERT_FALSE(fullScreen(&next));
    EXPECT_TRUE(testsupport::waitUntil([&] { return next.size() == QSize(320, 480); }, 10000))
        << next.width() << "x" << next.height();
}

TEST(ScaledPatterns, ATwoTimesImageTilesAtItsSizeInPoints)
{
    // The flip face's backdrop: its cards lie at 190 to 290 points.
    platform::Window::setDefaultSize(QSize(640, 960));
    {
        platform::Window window;
        auto* root = new platform::View;
        window.setRootViewController(root);
        auto* face = new platform::View(QRectF(0, 0, 320, 480));
        root->addSubview(face);
        const platform::Image backdrop = platform::Image::imageNamed(QStringLiteral("BGFlipClock-Portrait.png"));
        ASSERT_EQ(backdrop.scale(), 2.0) << "a window twice the screen takes the 2x images";
        face->setBackgroundColor(platform::Color::patternImage(backdrop));
        const QImage shot = grabWindow(&window, QStringLiteral("pattern-2x"));
        EXPECT_GT(qGray(shot.pixel(40, 2 * 200)), qGray(shot.pixel(40, 2 * 150)) + 15) << "a card at 200 points";
        EXPECT_LT(qGray(shot.pixel(40, 2 * 100)), 30) << "no card at 100 points";
    }
    platform::Window::setDefaultSize(QSize());
    platform::View::setPointScale(1.0);
    platform::Image::clearCache();
}

TEST(ScaledImages, ImagesOnScreenTurnToTheirTwoTimesFilesAsTheWindowGrowsAndBack)
{
    // A red image whose 2x file is green.
    QTemporaryDir resources;
    QImage one(10, 10, QImage::Format_ARGB32_Premultiplied), two(20, 20, QImage::Format_ARGB32_Premultiplied);
    one.fill(Qt::red);
    two.fill(Qt::green);
    ASSERT_TRUE(one.save(resources.filePath(QStringLiteral("Probe.png"))));
    ASSERT_TRUE(two.save(resources.filePath(QStringLiteral("Probe@2x.png"))));
    platform::Config::setOverride(QStringLiteral("resources_dir"), resources.path());
    platform::Image::clearCache();
    {
        platform::Window window;
        auto* root = new platform::View;
        window.setRootViewController(root);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ASSERT_EQ(platform::View::pointScale(), 1.0);
        // The image as a picture, a button's image and a pattern.
        const platform::Image probe = platform::Image::imageNamed(QStringLiteral("Probe.png"));
        ASSERT_EQ(probe.scale(), 1.0);
        auto* picture = new platform::ImageView(probe);
        picture->setFrame(QRectF(20, 20, 40, 40));
        auto* button = new platform::Button;
        button->setImage(probe, platform::Button::StateNormal);
        button->setFrame(QRectF(80, 20, 10, 10));
        auto* pattern = new platform::View(QRectF(120, 20, 40, 40));
        pattern->setBackgroundColor(platform::Color::patternImage(probe));
        for (platform::View* v : std::initializer_list<platform::View*>{picture, button, pattern})
            root->addSubview(v);

        struct Step {
            QSize window;
            double scale;
            QRgb shown;
        } steps[] = {
            {{320, 480}, 1.0, qRgb(255, 0, 0)},
            {{1280, 720}, 1.5, qRgb(0, 255, 0)},  // F11 on a wide screen
            {{640, 960}, 2.0, qRgb(0, 255, 0)},
            {{400, 600}, 1.25, qRgb(255, 0, 0)},
            {{320, 480}, 1.0, qRgb(255, 0, 0)},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.window.width());
            window.resize(step.window);
            ASSERT_TRUE(testsupport::waitUntil([&] { return platform::View::pointScale() == step.scale; }, 10000));
            EXPECT_EQ(probe.scale(), step.scale >= 1.5 ? 2.0 : 1.0) << "every copy follows";
            const QImage shot = grabWindow(&window, QStringLiteral("probe-%1").arg(step.window.width()));
            for (platform::View* v : std::initializer_list<platform::View*>{picture, button, pattern})
                EXPECT_EQ(shot.pixel(inWindow(v).center()), step.shown) << v->metaObject()->className();
        }
    }
    platform::Config::clearOverrides();
    platform::Image::clearCache();
}

// ------------------------------------------------- under a window manager
//
// A window manager sizes the window in its own order and at its own time,
// and offscreen Qt does neither. These run in a child copy of this program
// on an X display of their own (Xvfb) with openbox, keyed as a person would.

using testsupport::kBusyMs;
using testsupport::ManagedDisplay;
using testsupport::managedChild;

// The window's size as the X server has it.
QSize serverSize(const QWidget* w)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::number(w->winId())});
    if (!p.waitForFinished(kBusyMs))
        return {};
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(QString::fromLatin1(p.readAllStandardOutput()));
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

// Until the window is as asked, at one size in the app and on the server.
bool settles(const QWidget* w, const std::function<bool()>& as)
{
    return testsupport::waitUntil([&] { return as() && serverSize(w) == w->size(); }, kBusyMs);
}

bool ownSized(const QWidget* w) { return !(w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)); }
// Shown to the person, in the window manager's frame.
bool framed(const QWidget* w) { return w->windowHandle() && w->windowHandle()->isExposed() && w->frameGeometry() != w->geometry(); }

// One of the window manager's own keys (see ManagedDisplay), on the window.
void managerKey(QWidget* w, const char* keys)
{
    w->activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return w->isActiveWindow(); }, kBusyMs));
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(keys)}), 0);
}

enum class Act { Maximise, Restore, TurnRight, F11, ManagersFullScreen, Settings, Escape };

struct Sequence {
    const char* name;
    std::vector<Act> acts;
};

// As a person at a 1920 x 1080 screen under openbox does them; each ends
// with the window restored, lying on its side.
const Sequence kSequences[] = {
    {"MaximiseTurnF11F11Restore", {Act::Maximise, Act::TurnRight, Act::F11, Act::F11, Act::Restore}},
    {"MaximiseF11TurnF11Restore", {Act::Maximise, Act::F11, Act::TurnRight, Act::F11, Act::Restore}},
    {"MaximiseManagersFullScreenTurnAndBackRestore",
     {Act::Maximise, Act::ManagersFullScreen, Act::TurnRight, Act::ManagersFullScreen, Act::Restore}},
    {"LandscapeMaximiseSettingsF11F11EscapeRestore",
     {Act::TurnRight, Act::Maximise, Act::Settings, Act::F11, Act::F11, Act::Escape, Act::Restore}},
};

class ManagedWindow : public ScaledScreen, public ::testing::WithParamInterface<Sequence> {};

TEST_P(ManagedWindow, DISABLED_ComesBackFromMaximisedAndFullScreenInItsOrientationsShapeAndKeepsThat)
{
    if (!managedChild())
        GTEST_SKIP() << "run by WindowManager.OnAWideScreen, in a child process on a display of its own";
    launch();
    platform::Window* w = window();
    const QRect screen = w->QWidget::screen()->geometry();
    const QRect room = w->QWidget::screen()->availableGeometry();
    w->activateWindow();
    ASSERT_TRUE(settles(w, [&] { return w->isActiveWindow() && framed(w) && w->size() == QSize(320, 480); }));
    for (const Act act : GetParam().acts) {
        SCOPED_TRACE(int(act));
        switch (act) {
        case Act::Maximise:
            ASSERT_NO_FATAL_FAILURE(managerKey(w, "super+Up"));
            ASSERT_TRUE(settles(w, [&] { return (w->windowState() & Qt::WindowMaximized) && w->width() == room.width(); }));
            break;
        case Act::Restore:
            ASSERT_NO_FATAL_FAILURE(managerKey(w, "super+Up"));
            ASSERT_TRUE(settles(w, [&] { return ownSized(w) && w->width() < room.width(); }));
            break;
        case Act::TurnRight:
            ASSERT_TRUE(platform::rotateInterfaceOrientation(4));
            break;
        case Act::F11:
        case Act::ManagersFullScreen: {
            const bool out = fullScreen(w);
            if (act == Act::F11)
                press(w, Qt::Key_F11);
            else
                ASSERT_NO_FATAL_FAILURE(managerKey(w, "super+f"));
            // Out of it, the window is maximised again (or is its size
            // while the manager says otherwise).
            ASSERT_TRUE(settles(w, [&] {
                return out ? !fullScreen(w) && w->width() == room.width() && w->height() < screen.height()
                           : fullScreen(w) && w->size() == screen.size();
            })) << w->width() << "x" << w->height();
            break;
        }
        case Act::Settings:
            ASSERT_NO_FATAL_FAILURE(openSettingsByKeys(w, face()->btnInfo()));
            ASSERT_TRUE(qobject_cast<SettingsManagerViewController*>(root()->presentedViewController()));
            ASSERT_EQ(platform::Application::shared().statusBarOrientation(), 1);
            break;
        case Act::Escape:
            press(w, Qt::Key_Escape);
            ASSERT_EQ(root()->presentedViewController(), nullptr);
            break;
        }
    }
    ASSERT_EQ(platform::Application::shared().statusBarOrientation(), 4);
    EXPECT_EQ(w->size(), QSize(480, 320)) << "restored on its side";
    EXPECT_EQ(inWindow(w->screen()), QRect(0, 0, 480, 320)) << "the face fills the window";
    // What the app keeps at quit, and the next run's window.
    const QVariantMap kept = w->savedGeometry();
    EXPECT_EQ(kept.value(QStringLiteral("size")).toSize(), QSize(480, 320));
    platform::Window next;
    ASSERT_TRUE(next.restoreSavedGeometry(kept));
    EXPECT_EQ(next.size(), QSize(480, 320));
}

INSTANTIATE_TEST_SUITE_P(Sequences, ManagedWindow, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// The window with its frame inside the screen's available area, shaped as
// the screen of points is (to a pixel's rounding).
::testing::AssertionResult fitsTheScreen(const QWidget* w, const QSize& shape)
{
    const QRect room = w->screen()->availableGeometry();
    const QRect frame = w->frameGeometry();
    const int across = qAbs(w->width() * shape.height() - w->height() * shape.width());
    if (room.contains(frame) && across <= std::max(shape.width(), shape.height()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                                         << " with the window " << w->width() << "x" << w->height() << " on " << room.width() << "x"
                                         << room.height();
}

TEST_F(ScaledScreen, DISABLED_TheFirstWindowFitsAShortScreenUnderAWindowManager)
{
    if (!managedChild())
        GTEST_SKIP() << "run by WindowManager.OnAShortScreen, in a child process on a display of its own";
    launch();
    platform::Window* w = window();
    ASSERT_TRUE(settles(w, [&] { return framed(w); }));
    EXPECT_TRUE(fitsTheScreen(w, QSize(320, 480)));
    EXPECT_LT(w->height(), 480);
    const QRect info(face()->btnInfo()->mapToGlobal(QPoint(0, 0)), face()->btnInfo()->size());
    EXPECT_TRUE(w->QWidget::screen()->availableGeometry().contains(info)) << "the (i) button is on the screen";
}

// Kept on a larger screen: fitted, keeping its shape, and kept fitted.
TEST(KeptWindowUnderAWindowManager, DISABLED_LargerThanTheScreenIsFitted)
{
    if (!managedChild())
        GTEST_SKIP() << "run by WindowManager.OnAShortScreen, in a child process on a display of its own";
    const struct {
        QSize kept;
        int orientation;
        QSize shape; // upright now
    } cases[] = {
        {{640, 960}, 1, {640, 960}},
        {{1200, 800}, 3, {800, 1200}}, // kept lying on its side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept.width());
        QWidget probe;
        probe.resize(c.kept);
        platform::Window w;
        ASSERT_TRUE(w.restoreSavedGeometry({{QStringLiteral("geometry"), probe.saveGeometry()},
                                            {QStringLiteral("orientation"), c.orientation},
                                            {QStringLiteral("size"), c.kept}}));
        w.show();
        ASSERT_TRUE(settles(&w, [&] { return framed(&w); }));
        EXPECT_TRUE(fitsTheScreen(&w, c.shape));
        EXPECT_EQ(w.savedGeometry().value(QStringLiteral("size")).toSize(), w.size());
    }
}

TEST(WindowManager, OnAWideScreen)
{
    const ManagedDisplay display({1920, 1080});
    ASSERT_TRUE(display.failure().isEmpty()) << qPrintable(display.failure());
    display.runChild(QStringLiteral("Sequences/ManagedWindow.*"));
}

// A child whose filter names no test ran nothing: that fails.
TEST(WindowManager, AChildThatRanNoTestFails)
{
    const ManagedDisplay display({800, 480});
    ASSERT_TRUE(display.failure().isEmpty()) << qPrintable(display.failure());
    EXPECT_NONFATAL_FAILURE(display.runChild(QStringLiteral("NoSuchSuite.NoSuchTest")), "PASSED");
}

TEST(WindowManager, OnAShortScreen)
{
    const ManagedDisplay display({800, 480});
    ASSERT_TRUE(display.failure().isEmpty()) << qPrintable(display.failure());
    display.runChild(
        QStringLiteral("ScaledScreen.DISABLED_TheFirstWindowFitsAShortScreenUnderAWindowManager:KeptWindowUnderAWindowManager.*"));
}

} // namespace
