#include "LCDClockViewController.h"

LCDClockViewController* LCDClockViewController::sharedInstance()
{
    static LCDClockViewController c;
    return &c;
}
