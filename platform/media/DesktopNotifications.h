#pragma once
#include <QString>

namespace platform {

// Shows a notification on the desktop.
class DesktopNotifier {
public:
    // The installed notifier, else the desktop's own (D-Bus).
    static DesktopNotifier& shared();
    static void setShared(DesktopNotifier* notifier); // not owned; nullptr: the desktop's

    virtual ~DesktopNotifier() = default;
    virtual bool isAvailable() const = 0;
    // Returns false when it could not be shown.
    virtual bool show(const QString& appName, const QString& body, const QString& action, const QString& soundFile) = 0;
};

// org.freedesktop.Notifications on the session bus, when that service exists.
class DesktopNotifications final : public DesktopNotifier {
public:
    bool isAvailable() const override;
    bool show(const QString& appName, const QString& body, const QString& action, const QString& soundFile) override;
};

} // namespace platform
