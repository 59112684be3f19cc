#pragma once
#include "platform/ui/ViewController.h"

// A clock face as the root controller hosts it: its view lies in the root
// view, and the root tells it when it shows or hides and passes on
// rotations, battery changes and ringing alarms.
class ClockFace {
public:
    virtual ~ClockFace() = default;
    virtual platform::ViewController* faceViewController() = 0;
    virtual void viewWillJustShow(int interfaceOrientation) = 0;
    virtual void viewWillJustHide() = 0;
    virtual void batteryLevelDidChange() = 0;
    virtual bool shouldAutorotateToInterfaceOrientation(int interfaceOrientation) = 0;
    virtual void fireAlarmWithID(int alarmID) = 0;
    virtual void hideHouseAd() {}
};

// The flip face joins the root controller through this hook once it is
// part of the app; until then the root hosts the LCD face alone.
using ClockFaceProvider = ClockFace* (*)();
void registerFlipClockFace(ClockFaceProvider provider);
ClockFace* flipClockFace(); // null when no flip face is registered
