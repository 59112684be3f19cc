/*
 * Recognizes a single-finger horizontal zigzag of right, left, right and left legs. gestureState_
 * counts the legs from 1 to 4, and distanceMoved_ sums the current leg's horizontal movement. A
 * turn is allowed only after kMinLegLength, and any vertical step over kMaxVerticalStep, any extra
 * finger or any wrong direction fails. Lifting the finger recognizes the gesture only in phase 4.
 */
#include "ads/core/VODImpressionTicketGestureRecognizer.h"

#include <cmath>

void VODImpressionTicketGestureRecognizer::reset()
{
    platform::GestureRecognizer::reset();
    gestureState_ = 0;
    distanceMoved_ = 0;
}

void VODImpressionTicketGestureRecognizer::fail() { setState(Failed); }

void VODImpressionTicketGestureRecognizer::turn(double stepLength, int nextPhase)
{
    if (distanceMoved_ < kMinLegLength) {
        fail();
        return;
    }
    // The step that made the turn starts the new leg's distance.
    distanceMoved_ = stepLength;
    gestureState_ = nextPhase;
}

void VODImpressionTicketGestureRecognizer::touchesBegan(const QList<platform::Touch>& touches)
{
    platform::GestureRecognizer::touchesBegan(touches);
    if (touches.size() > 1)
        fail();
}

void VODImpressionTicketGestureRecognizer::touchesMoved(const QList<platform::Touch>& touches)
{
    platform::GestureRecognizer::touchesMoved(touches);
    if (state() == Failed || touches.isEmpty())
        return;
    const platform::Touch& t = touches.first();
    // The vertical limit is checked per move event against the previous location, not against the
    // total drift.
    if (std::fabs(t.location.y() - t.previousLocation.y()) > kMaxVerticalStep) {
        fail();
        return;
    }
    const double dx = t.location.x() - t.previousLocation.x();
    const double length = std::fabs(dx);
    switch (gestureState_) {
    case 0:
        // The first move must go right or stay still, and phase 1 starts with its length.
        if (dx < 0) {
            fail();
            return;
        }
        distanceMoved_ = length;
        gestureState_ = 1;
        break;
    case 1:
    case 3:
        if (dx >= 0)
            distanceMoved_ += length;
        else
            turn(length, gestureState_ + 1);
        break;
    case 2:
        if (dx <= 0)
            distanceMoved_ += length;
        else
            turn(length, 3);
        break;
    case 4:
        // The last leg has no minimum length: any step to the right fails, and lifting the finger
        // after the turn recognizes.
        if (dx <= 0)
            distanceMoved_ += length;
        else
            fail();
        break;
    default:
        fail();
        break;
    }
}

void VODImpressionTicketGestureRecognizer::touchesEnded(const QList<platform::Touch>& touches)
{
    platform::GestureRecognizer::touchesEnded(touches);
    if (state() == Possible && gestureState_ == 4) {
        setState(Recognized);
    } else {
        fail();
        gestureState_ = 0;
    }
}

void VODImpressionTicketGestureRecognizer::touchesCancelled(const QList<platform::Touch>& touches)
{
    platform::GestureRecognizer::touchesCancelled(touches);
    fail();
    // reset clears the phase and distance for the next touch sequence.
    reset();
}
