#include "engine/FlashlightManager.h"

#include "platform/foundation/Log.h"

FlashlightManager* FlashlightManager::sharedInstance()
{
    // Nothing is shared while the machine has no torch: the next use looks again.
    return sharedInstanceMadeBy([]() -> FlashlightManager* {
        auto* m = new FlashlightManager;
        if (m->setupFlashlight())
            return m;
        delete m;
        return nullptr;
    });
}

FlashlightManager::FlashlightManager()
    : Singleton("FlashlightManager")
{
}

FlashlightManager::~FlashlightManager() = default;

bool FlashlightManager::setupFlashlight()
{
    captureDevice_ = platform::TorchDevice::defaultDevice();
    return captureDevice_ && captureDevice_->hasTorch() && captureDevice_->hasFlash();
}

void FlashlightManager::setFlashlight(bool on)
{
    QString error;
    if (!captureDevice_->lockForConfiguration(&error)) {
        // The state stays what the light really is, so the next toggle is right.
        platform::consoleLog(QStringLiteral("Torch: cannot configure the light: %1").arg(error));
        return;
    }
    isFlashlightOn_ = on;
    const auto mode = on ? platform::TorchDevice::On : platform::TorchDevice::Off;
    captureDevice_->setTorchMode(mode);
    captureDevice_->setFlashMode(mode);
    captureDevice_->unlockForConfiguration();
}
