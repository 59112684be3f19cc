/*
 * Test fixture that installs a fake device, launches through the app fixture and builds a settings
 * controller inside a bare 320-wide widget, with helpers to pick tabs, reach pages and read
 * settings. Teardown runs in reverse: alerts, the window, the location delegate, the app, and last
 * the fake device.
 */
#pragma once
#include "engine/LocationServiceDetector.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"
#include "Classes/SettingsManagerViewController.h"

#include "tests/common/AppFixture.h"
#include "UiTestSupport.h"

#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

// The launched app with a fake device, and a settings window shown on its
// own.
class SettingsTest : public LaunchedAppTest {
protected:
    void SetUp() override
    {
        // The fake device is installed before the base setup, so it is in place from that setup's
        // first step.
        platform::DeviceInfo::setShared(&device);
        LaunchedAppTest::SetUp();
    }

    void TearDown() override
    {
        deleteAlerts();
        window.reset();
        LocationServiceDetector::sharedInstance()->setDelegate(nullptr);
        closeApp();
        platform::DeviceInfo::setShared(nullptr);
    }

    // A settings window in a window of its own, appeared.
    SettingsManagerViewController* openWindow()
    {
        // Replacing the window deletes any previous one along with the controller parented to it.
        window = std::make_unique<QWidget>();
        settings = new SettingsManagerViewController(window.get());
        const double h = 480 + settings->iphoneOffsetAdder();
        window->resize(320, int(h));
        settings->view()->setParent(window.get());
        settings->view()->setFrame(QRectF(0, 0, 320, h));
        window->show();
        settings->viewWillAppear(false);
        settings->viewDidAppear(false);
        return settings;
    }

    template <typename T>
    T* page(int index)
    {
        // The cast is unchecked, so the caller must name the class of the page at that tab index.
        return static_cast<T*>(settings->allSettingsVC().at(index));
    }
    void selectTab(int index) { settings->tabBar()->userSelectItem(settings->tabBar()->items().at(index)); }
    platform::NavigationController* nav() { return settings->selectedNavCon(); }

    static QString setting(const QString& key) { return SettingsManager::getSettingForKey(key).value_or(QStringLiteral("<none>")); }

    platform::FakeDeviceInfo device;
    std::unique_ptr<QWidget> window;
    QPointer<SettingsManagerViewController> settings;
};
