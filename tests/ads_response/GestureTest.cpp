#include "ads/core/VODImpressionTicketGestureRecognizer.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

namespace {

using platform::GestureRecognizer;
using platform::Touch;

// Steps of (dx, dy) from (100, 100) with one finger; returns whether the
// zigzag was recognised when the finger lifted.
bool runSequence(VODImpressionTicketGestureRecognizer& g, const QList<QPointF>& steps, int fingers = 1)
{
    bool recognised = false;
    g.setAction([&](GestureRecognizer&) { recognised = true; });
    QPointF p(100, 100);
    QList<Touch> down;
    for (int i = 0; i < fingers; ++i)
        down.append(Touch{p, p});
    g.handleTouchesBegan(down);
    for (const QPointF& s : steps) {
        const QPointF next = p + s;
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
    EXPECT_EQ(g.gestureState(), 1);
    EXPECT_EQ(g.distanceMoved(), 18);
    g.handleTouchesMoved({Touch{{15, 0}, {18, 0}}});
    EXPECT_EQ(g.gestureState(), 2);
    EXPECT_EQ(g.distanceMoved(), 3);
    g.handleTouchesCancelled({});
    EXPECT_EQ(g.gestureState(), 0);
    EXPECT_EQ(g.state(), GestureRecognizer::Possible);
}

TEST(ImpressionTicketGesture, MouseDragOnAWidget)
{
    QWidget w;
    w.resize(300, 100);
    VODImpressionTicketGestureRecognizer g;
    g.attachToView(&w);
    int recognised = 0;
    g.setAction([&](GestureRecognizer&) { ++recognised; });
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(100, 50));
    for (int x : {120, 140, 120, 100, 120, 140, 139}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 50), w.mapToGlobal(QPointF(x, 50)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
    }
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(139, 50));
    EXPECT_EQ(recognised, 1);
}

} // namespace
