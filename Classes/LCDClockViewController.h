#pragma once

// The LCD clock face.
class LCDClockViewController {
public:
    static LCDClockViewController* sharedInstance();
    void refreshWeatherCityInfo() { ++refreshCount_; }
    int refreshCount() const { return refreshCount_; }

private:
    int refreshCount_ = 0;
};
