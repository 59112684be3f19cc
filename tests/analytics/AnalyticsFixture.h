/*
 * Shared fixtures for the analytics tests. SessionServer is a loopback HTTP peer whose reply
 * status, delay or whole handler a test can change while requests are arriving. AnalyticsTest
 * installs a fake keychain, device, system facts and clock as shared singletons before each test,
 * resets cached analytics state, and detaches them all afterwards. Tests derive from
 * AnalyticsTest, usually own a SessionServer, and point the analytics code at its sessionURL.
 */
#pragma once
#include "analytics/DuzezuGlobalVariableStorage.h"
#include "analytics/DuzezuNetworkUtil.h"
#include "analytics/DuzezuReachability.h"
#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/SystemFacts.h"

#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The analytics server on the loopback peer: answers every GET and POST
// with the status the test chooses, or through the test's own handler,
// after an optional delay.
class SessionServer : public testsupport::LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    SessionServer()
    {
        // One handler serves both methods. The delay is read on each request, so a test can change
        // it between uploads without restarting the server.
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            const int delay = delayMs.load();
            if (delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            // The handler is copied under the lock and called outside it. A slow custom handler
            // therefore never blocks setHandler, and a replacement takes effect from the next
            // request.
            Handler h;
            {
                std::lock_guard l(handlerMutex_);
                h = handler_;
            }
            if (h) {
                h(req, res);
            } else {
                // Without a custom handler, the reply is whatever status is current, with a fixed
                // text body.
                res.status = status.load();
                res.set_content("ok", "text/plain");
            }
        };
        // The catch-all patterns send every path to the same handler, and both routes are
        // registered before start().
        server().Post(".*", handle);
        server().Get(".*", handle);
        start();
    }
    QString sessionURL() const { return url(QStringLiteral("/sess.do")).toString(); }
    // Passing nullptr restores the default status reply, because an empty std::function fails the
    // check in the shared handler.
    void setHandler(Handler h)
    {
        std::lock_guard l(handlerMutex_);
        handler_ = std::move(h);
    }

    // These are atomic because the server thread reads them while the test thread writes them.
    std::atomic<int> status{200};
    std::atomic<int> delayMs{0};

private:
    std::mutex handlerMutex_;
    Handler handler_;
};

// Each test: its own data directory, an in-memory keychain, fixed device
// facts and clock, and fresh analytics settings and network state.
class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dataDir = std::make_unique<testsupport::DataDir>();
        platform::KeychainStore::setShared(&keychain);
        device.version = QStringLiteral("6.1");
        device.machine = QStringLiteral("iPhone4,1");
        device.bounds = QRectF(0, 0, 320, 480);
        device.advertisingID = QStringLiteral("11111111-2222-3333-4444-555555555555");
        platform::DeviceInfo::setShared(&device);
        system.vendorID = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
        platform::SystemFacts::setShared(&system);
        // A fixed instant, so timestamps written into payloads are identical on every run.
        clock.set(QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone::utc()));
        platform::Clock::setShared(&clock);
        // Clears cached values so that nothing from an earlier test outlives the fakes swapped in
        // above.
        DuzezuUtil::resetSystemVersionCache();
        DuzezuUtil::setLogLevel(1);
        DuzezuGlobalVariableStorage::resetSharedInstance();
        DuzezuNetworkUtil::resetSharedInstance();
        DuzezuAutoIncrement::instance().resetAll();
    }
    void TearDown() override
    {
        // Overrides and network state are cleared first. The shared pointers are then set to null
        // before the member fakes they point at are destroyed.
        platform::Config::clearOverrides();
        DuzezuNetworkUtil::resetSharedInstance();
        // The reachability test sets this to true; resetting it means later tests start without
        // network information.
        DuzezuNetworkUtil::setNetworkInformationAvailableForTesting(false);
        platform::Clock::setShared(nullptr);
        platform::SystemFacts::setShared(nullptr);
        platform::DeviceInfo::setShared(nullptr);
        platform::KeychainStore::setShared(nullptr);
        DuzezuUtil::resetSystemVersionCache();
        // Released last, after every shared singleton above has been detached.
        dataDir.reset();
    }

    // Owned by the fixture so that the raw pointers handed to the setShared calls stay valid for
    // the whole test.
    std::unique_ptr<testsupport::DataDir> dataDir;
    platform::MemoryKeychainStore keychain;
    platform::FakeDeviceInfo device;
    platform::FixedSystemFacts system;
    platform::FixedClock clock;
};
