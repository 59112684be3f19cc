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

#include "tests/common/TestSupport.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An HTTP peer on 127.0.0.1 that answers POST /sess.do with a status the
// test chooses (after an optional delay) and records what it received.
class LoopbackServer {
public:
    struct Received {
        std::string method;
        std::string body;
        httplib::Headers headers;
    };

    LoopbackServer()
    {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            const int now = ++inFlight;
            int seen = maxInFlight.load();
            while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
            }
            const int delay = delayMs.load();
            if (delay > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            {
                std::lock_guard l(mutex);
                received.push_back({req.method, req.body, req.headers});
            }
            if (handler) {
                handler(req, res);
            } else {
                res.status = status.load();
                res.set_content("ok", "text/plain");
            }
            --inFlight;
        };
        // One request per connection, so stopping never waits on an idle one.
        server.set_keep_alive_max_count(1);
        server.Post(".*", handle);
        server.Get(".*", handle);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~LoopbackServer()
    {
        server.stop();
        thread.join();
    }
    QString url(const char* path = "/sess.do") const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }
    std::vector<Received> requests()
    {
        std::lock_guard l(mutex);
        return received;
    }
    size_t requestCount()
    {
        std::lock_guard l(mutex);
        return received.size();
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> status{200};
    std::atomic<int> delayMs{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
    std::mutex mutex;
    std::vector<Received> received;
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
        clock.set(QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone::utc()));
        platform::Clock::setShared(&clock);
        DuzezuUtil::resetSystemVersionCache();
        DuzezuUtil::setLogLevel(1);
        DuzezuGlobalVariableStorage::resetSharedInstance();
        DuzezuNetworkUtil::resetForTesting();
        DuzezuAutoIncrement::instance().resetAll();
    }
    void TearDown() override
    {
        platform::Config::clearOverrides();
        DuzezuNetworkUtil::resetForTesting();
        DuzezuNetworkUtil::setNetworkInformationAvailableForTesting(false);
        platform::Clock::setShared(nullptr);
        platform::SystemFacts::setShared(nullptr);
        platform::DeviceInfo::setShared(nullptr);
        platform::KeychainStore::setShared(nullptr);
        DuzezuUtil::resetSystemVersionCache();
        dataDir.reset();
    }

    std::unique_ptr<testsupport::DataDir> dataDir;
    platform::MemoryKeychainStore keychain;
    platform::FakeDeviceInfo device;
    platform::FixedSystemFacts system;
    platform::FixedClock clock;
};
