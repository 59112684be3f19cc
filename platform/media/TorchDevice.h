#pragma once
#include <QString>

#include <functional>
#include <memory>

namespace platform {

// The camera's light as the phone platform offered it: a torch mode (steady
// light) and a flash mode, changed only while locked for configuration.
class TorchDevice {
public:
    enum Mode { Off = 0, On = 1 };

    virtual ~TorchDevice() = default;
    virtual bool hasTorch() const = 0;
    virtual bool hasFlash() const = 0;
    virtual bool lockForConfiguration(QString* error) = 0;
    virtual void unlockForConfiguration() = 0;
    virtual void setTorchMode(Mode mode) = 0;
    virtual void setFlashMode(Mode mode) = 0;

    // The default video device's light, or nothing on a machine without one.
    static std::unique_ptr<TorchDevice> defaultDevice();
    using Factory = std::function<std::unique_ptr<TorchDevice>()>;
    // nullptr restores the sysfs device.
    static void setFactory(Factory factory);
};

// A flash LED under /sys/class/leds (the folder is the setting "leds_dir"):
// the first LED whose name says "flash" or "torch". Its "brightness" is the
// torch; a flash-class LED ("flash_brightness") or one named for a flash
// counts as having a flash.
class SysfsTorchDevice final : public TorchDevice {
public:
    static std::unique_ptr<SysfsTorchDevice> find(const QString& ledsDir);

    bool hasTorch() const override { return hasTorch_; }
    bool hasFlash() const override { return hasFlash_; }
    bool lockForConfiguration(QString* error) override;
    void unlockForConfiguration() override { locked_ = false; }
    void setTorchMode(Mode mode) override;
    void setFlashMode(Mode mode) override { (void)mode; } // armed for stills only; nothing to switch
    QString ledPath() const { return dir_; }

private:
    explicit SysfsTorchDevice(QString dir) : dir_(std::move(dir)) {}
    QString dir_;
    bool hasTorch_ = false;
    bool hasFlash_ = false;
    bool locked_ = false;
    int maxBrightness_ = 1;
};

// For tests: records what was asked of it.
class FakeTorchDevice final : public TorchDevice {
public:
    struct State {
        bool hasTorch = true;
        bool hasFlash = true;
        bool lockFails = false;
        bool locked = false;
        int locks = 0;
        int unlocks = 0;
        Mode torch = Off;
        Mode flash = Off;
        int torchChangesWhileUnlocked = 0;
    };
    explicit FakeTorchDevice(std::shared_ptr<State> s) : s_(std::move(s)) {}

    bool hasTorch() const override { return s_->hasTorch; }
    bool hasFlash() const override { return s_->hasFlash; }
    bool lockForConfiguration(QString* error) override
    {
        ++s_->locks;
        if (s_->lockFails) {
            if (error)
                *error = QStringLiteral("device busy");
            return false;
        }
        s_->locked = true;
        return true;
    }
    void unlockForConfiguration() override
    {
        ++s_->unlocks;
        s_->locked = false;
    }
    void setTorchMode(Mode m) override
    {
        if (!s_->locked)
            ++s_->torchChangesWhileUnlocked;
        s_->torch = m;
    }
    void setFlashMode(Mode m) override { s_->flash = m; }

private:
    std::shared_ptr<State> s_;
};

} // namespace platform
