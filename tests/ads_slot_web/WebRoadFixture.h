#pragma once
#include "AdServer.h"

#include "tests/ads_slot/AdEvents.h"

#include "ads/core/VODInterstitial.h"
#include "ads/core/VODMRAIDInterceptor.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSDKCoreController.h"
#include "ads/core/VODSlot.h"

#include "platform/foundation/Config.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace webroad {

using namespace adevents;

// Real web views need time under a busy machine; nothing here waits this
// long unless something is wrong.
constexpr int kDeadline = 180000;
// The request time-out of these tests, in seconds: beyond what a busy
// machine takes to start the engine and its first page, short of
// kDeadline. On two busy cores the kernel has been seen to take over two
// minutes to reap an ended page process, and the engine starts no page
// meanwhile. The test of the time-out sets a short one of its own. The
// core page's own load limit (30 s in the app) gets as long: a core page
// given up meanwhile fails the request with code 2.
constexpr int kRequestTimeoutSeconds = 150;
// How long a test waits to be sure that no further report comes.
constexpr int kSilenceMs = 4000;

// The ads SDK against the test ad server, in the real web engine: a fresh
// core controller (so the core page loads anew), the request and core page
// time-outs short of kDeadline, the publisher log recorded.
class SDKOnTestServer {
public:
    SDKOnTestServer()
    {
        server.install();
        platform::Config::setOverride(QStringLiteral("ads.request_timeout"), QString::number(kRequestTimeoutSeconds));
        platform::Config::setOverride(QStringLiteral("ads.core_page_load_timeout"), QString::number(kRequestTimeoutSeconds));
        VODSDKCoreController::resetSharedInstance();
        VODMRAIDInterceptor::resetCanInitWithRequestCounter();
        VODMacros::setLogChecker(log);
    }
    ~SDKOnTestServer()
    {
        VODMacros::setLogChecker(nullptr);
        VODSDKCoreController::resetSharedInstance();
        testsupport::flushEvents();
        platform::Config::clearOverrides();
    }

    AdServer server;
    std::shared_ptr<PublisherLog> log = std::make_shared<PublisherLog>();
};

} // namespace webroad
