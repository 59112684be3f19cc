/*
 * Tests for the impression-ticket gesture, a one-finger horizontal zigzag: right, left, right,
 * then a step back left before the finger lifts. runSequence feeds synthetic touches straight into
 * the handlers. The mouse tests attach the recognizer to a widget with attachToView before sending
 * events, and the scaled-window test checks that legs are judged in points rather than pixels.
 * After each sequence the recognizer must be back in Possible, with its phase and distance reset
 * to 0, so one instance can recognise again.
 */
#include "ads/core/VODImpressionTicketGestureRecognizer.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

namespace {

using platform::GestureRecognizer;
using platform::Touch;

// Steps of (dx, dy) from (100, 100) with one finger; returns whether the
// zigzag was recognised when the finger lifted.
bool runSequence(VODImpressionTicketGestureRecognizer& g, const QList<QPointF>& steps, int fingers = 1)
{
    // The action sets a flag captured by reference, so recognition must fire before the function
    // returns.
    bool recognised = false;
    g.setAction([&](GestureRecognizer&) { recognised = true; });
    QPointF p(100, 100);
    QList<Touch> down;
    for (int i = 0; i < fingers; ++i)
        down.append(Touch{p, p});
    g.handleTouchesBegan(down);
    for (const QPointF& s : steps) {
        const QPointF next = p + s;
        // Each move carries the last point as its previous location, so the recognizer can measure
        // the step. Only the began call carries several touches; the moves and the end carry one
        // each.
        g.handleTouchesMoved({Touch{next, p}});
        p = next;
    }
    g.handleTouchesEnded({Touch{p, p}});
    return recognised;
}

TEST(ImpressionTicketGesture, SyntheticTouchSequences)
{
    struct Case {
        const char* name;
        QList<QPointF> steps;
        int fingers;
        bool recognised;
    };
    // A first leg of 15 built from steps of 5, 5, 5 and 0 passes, while a single leg of 14 fails,
    // so the minimum leg lies above 14 and at most 15. A step with 6 points of vertical movement
    // fails where 5 passes. A step right after the final left turn, or a lift right after the
    // third leg, is not recognised.
    const Case cases[] = {
        {"right 20, left 20, right 20, left 1", {{20, 0}, {-20, 0}, {20, 0}, {-1, 0}}, 1, true},
        {"legs in small steps", {{5, 1}, {5, -1}, {5, 0}, {0, 0}, {-8, 0}, {-8, 2}, {9, 0}, {9, 0}, {-3, 0}, {-3, 0}}, 1, true},
        {"right 14 then left", {{14, 0}, {-20, 0}, {20, 0}, {-1, 0}}, 1, false},
        {"short second leg", {{20, 0}, {-14, 0}, {20, 0}, {-1, 0}}, 1, false},
        {"short third leg", {{20, 0}, {-20, 0}, {14, 0}, {-1, 0}}, 1, false},
        {"starts leftward", {{-20, 0}, {20, 0}, {-20, 0}, {20, 0}}, 1, false},
        {"6 points vertical", {{20, 0}, {-20, 6}, {20, 0}, {-1, 0}}, 1, false},
        {"5 points vertical is fine", {{20, 5}, {-20, -5}, {20, 5}, {-1, 0}}, 1, true},
        {"rightward after the last turn", {{20, 0}, {-20, 0}, {20, 0}, {-5, 0}, {1, 0}}, 1, false},
        {"only three legs", {{20, 0}, {-20, 0}, {20, 0}}, 1, false},
        {"two fingers", {{20, 0}, {-20, 0}, {20, 0}, {-1, 0}}, 2, false},
    };
    for (const Case& c : cases) {
        VODImpressionTicketGestureRecognizer g;
        EXPECT_EQ(runSequence(g, c.steps, c.fingers), c.recognised) << c.name;
        // Ready again for the next sequence.
        EXPECT_EQ(g.state(), GestureRecognizer::Possible) << c.name;
        // Phase and distance are both back to 0 as well as the state.
        EXPECT_EQ(g.gestureState(), 0) << c.name;
        EXPECT_EQ(g.distanceMoved(), 0) << c.name;
    }
}

TEST(ImpressionTicketGesture, PhasesAndCancel)
{
    VODImpressionTicketGestureRecognizer g;
    g.handleTouchesBegan({Touch{{0, 0}, {0, 0}}});
    g.handleTouchesMoved({Touch{{10, 0}, {0, 0}}});
    g.handleTouchesMoved({Touch{{18, 0}, {10, 0}}});
    // Steps of 10 and then 8 to the right give phase 1 with 18 moved, the running length of the
    // leg. A step of 3 back to the left starts phase 2, and the distance restarts at 3.
    EXPECT_EQ(g.gestureState(), 1);
    EXPECT_EQ(g.distanceMoved(), 18);
    g.handleTouchesMoved({Touch{{15, 0}, {18, 0}}});
    EXPECT_EQ(g.gestureState(), 2);
    EXPECT_EQ(g.distanceMoved(), 3);
    // Cancelling, even with no touches, clears the phase and returns the state to Possible.
    g.handleTouchesCancelled({});
    EXPECT_EQ(g.gestureState(), 0);
    EXPECT_EQ(g.state(), GestureRecognizer::Possible);
}

TEST(ImpressionTicketGesture, MouseDragOnAWidget)
{
    QWidget w;
    w.resize(300, 100);
    VODImpressionTicketGestureRecognizer g;
    // Once attached, press, move and release on the widget feed the recognizer as one touch.
    g.attachToView(&w);
    int recognised = 0;
    g.setAction([&](GestureRecognizer&) { ++recognised; });
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(100, 50));
    // The moves carry LeftButton in their buttons, so they count as a drag. The path 100, 140,
    // 100, 140, 139 gives legs of 40 and ends with a one-pixel step left, which is recognised
    // exactly once.
    for (int x : {120, 140, 120, 100, 120, 140, 139}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 50), w.mapToGlobal(QPointF(x, 50)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
    }
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(139, 50));
    EXPECT_EQ(recognised, 1);
}

// A drag with the mouse through the given points of the widget, in points
// on the screen of points (pixels = points x scale).
bool dragInPoints(QWidget& w, VODImpressionTicketGestureRecognizer& g, const QList<QPointF>& path, double scale)
{
    bool recognised = false;
    g.setAction([&](GestureRecognizer&) { recognised = true; });
    auto send = [&](QEvent::Type type, const QPointF& p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // Positions are converted to pixels before the event is built, and the global position is
        // mapped from the same pixel point.
        const QPointF px = p * scale;
        QMouseEvent e(type, px, w.mapToGlobal(px), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
    };
    send(QEvent::MouseButtonPress, path.first(), Qt::LeftButton, Qt::LeftButton);
    for (const QPointF& p : path.mid(1))
        send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, path.last(), Qt::LeftButton, Qt::NoButton);
    return recognised;
}

TEST(ImpressionTicketGesture, LegsAreMeasuredInPointsOnAScaledScreen)
{
    // The same zigzags in points, on the phone's screen and on one scaled
    // to a window twice its size: a leg of 10 points is 20 pixels there,
    // a step of 4 points up is 8 pixels.
    struct Case {
        const char* name;
        QList<QPointF> path; // points
        bool recognised;
    } cases[] = {
        {"legs of 20 points", {{100, 50}, {120, 50}, {100, 50}, {120, 50}, {119, 50}}, true},
        {"legs of 10 points", {{100, 50}, {110, 50}, {100, 50}, {110, 50}, {109, 50}}, false},
        {"steps of 4 points up", {{100, 50}, {120, 54}, {100, 58}, {120, 62}, {119, 62}}, true},
        {"a step of 6 points up", {{100, 50}, {120, 56}, {100, 56}, {120, 56}, {119, 56}}, false},
    };
    // At 640 wide, each path runs at twice the pixels. Legs of 10 points are then 20 pixels yet
    // must still fail, which shows legs are measured in points.
    for (const QSize& size : {QSize(320, 480), QSize(640, 960)}) {
        // The default size is set before the window is built, because the check below expects the
        // point scale to follow it: 640 / 320 gives 2.
        platform::Window::setDefaultSize(size);
        platform::Window window;
        auto* creative = new platform::View(QRectF(0, 0, 320, 100));
        window.setRootViewController(creative);
        const double scale = platform::View::pointScale();
        ASSERT_EQ(scale, size.width() / 320.0);
        for (const Case& c : cases) {
            VODImpressionTicketGestureRecognizer g;
            g.attachToView(creative);
            EXPECT_EQ(dragInPoints(*creative, g, c.path, scale), c.recognised) << c.name << " at " << scale << "x";
        }
    }
    // Both globals are reset, so later tests see no default window size and a point scale of 1.
    platform::Window::setDefaultSize(QSize());
    platform::View::setPointScale(1.0);
}

} // namespace
