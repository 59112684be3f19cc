#pragma once
#include "platform/foundation/Singleton.h"
#include "platform/media/TorchDevice.h"

#include <memory>

// The camera's torch. sharedInstance() is nothing on a machine without a
// light that has both a torch and a flash; callers must accept that, and
// each call looks again.
class FlashlightManager : public platform::Singleton<FlashlightManager> {
public:
    static FlashlightManager* sharedInstance();
    ~FlashlightManager();

    // The state last set (the device is not asked).
    bool isFlashlightOn() const { return isFlashlightOn_; }
    bool isOn() const { return isFlashlightOn_; }
    void setFlashlight(bool on);
    void toggleFlashlight() { setFlashlight(!isFlashlightOn_); }
    bool setupFlashlight();

private:
    FlashlightManager();
    std::unique_ptr<platform::TorchDevice> captureDevice_;
    bool isFlashlightOn_ = false;
};
