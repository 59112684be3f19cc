#pragma once
#include "platform/ui/GestureRecognizer.h"

// Recognises one horizontal zigzag drawn with one finger on the creative:
// right, left, right, left, each of the first three legs at least 15 points,
// never more than 5 points up or down in one step.
class VODImpressionTicketGestureRecognizer : public platform::GestureRecognizer {
    Q_OBJECT
public:
    using platform::GestureRecognizer::GestureRecognizer;

    static constexpr double kMaxVerticalStep = 5;
    static constexpr double kMinLegLength = 15;

    double distanceMoved() const { return distanceMoved_; }
    int gestureState() const { return gestureState_; }

    void reset() override;

protected:
    void touchesBegan(const QList<platform::Touch>& touches) override;
    void touchesMoved(const QList<platform::Touch>& touches) override;
    void touchesEnded(const QList<platform::Touch>& touches) override;
    void touchesCancelled(const QList<platform::Touch>& touches) override;

private:
    void fail();
    // Ends a leg on a turn: fails when it was too short, else starts the next.
    void turn(double stepLength, int nextPhase);

    double distanceMoved_ = 0;
    int gestureState_ = 0;
};
