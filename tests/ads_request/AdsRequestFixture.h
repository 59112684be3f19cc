/*
 * Base fixture for the request tests: SetUp installs a fake device info with a fixed bundle
 * dictionary and a fake reachability source as the process-wide shared instances, then resets the
 * VODDevice and VODApplication singletons so later use rebuilds them from the fakes. TearDown
 * resets the singletons, detaches the fakes, and also clears any shared monotonic clock a test
 * installed.
 */
#pragma once
#include "ads/core/VODApplication.h"
#include "ads/core/VODDevice.h"

#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/NetworkReachability.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

// Fixed device facts, a fake reachability source and fresh SDK singletons.
class AdsRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device.bundle = {{QStringLiteral("CFBundleVersion"), QStringLiteral("1.2")},
                         {QStringLiteral("CFBundleIdentifier"), QStringLiteral("x.y")},
                         {QStringLiteral("DTSDKName"), QStringLiteral("iphoneos8.1")},
                         {QStringLiteral("DTPlatformName"), QStringLiteral("iphoneos")}};
        platform::DeviceInfo::setShared(&device);
        platform::NetworkReachability::setSource(&reachability);
        // Reset after the fakes are installed, so singletons built later read the fake device and
        // reachability.
        VODDevice::resetSharedInstance();
        VODApplication::resetSharedInstance();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the singletons first, then the shared fakes that are
        // members of this fixture.
        VODDevice::resetSharedInstance();
        VODApplication::resetSharedInstance();
        platform::NetworkReachability::setSource(nullptr);
        platform::DeviceInfo::setShared(nullptr);
        platform::MonotonicClock::setShared(nullptr);
    }

    platform::FakeDeviceInfo device;
    platform::FakeNetworkReachabilitySource reachability;
};
