#pragma once
#include <QString>

// The torch: a flash LED under /sys/class/leds when the machine has one.
class FlashlightManager {
public:
    // Nothing on a machine without a usable torch; callers must accept that.
    static FlashlightManager* sharedInstance();

    bool isOn() const { return on_; }
    void setFlashlight(bool on);
    void toggleFlashlight() { setFlashlight(!on_); }

private:
    explicit FlashlightManager(QString brightnessPath) : brightness_(std::move(brightnessPath)) {}
    QString brightness_;
    bool on_ = false;
};
