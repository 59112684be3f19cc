/*
 * Tests request errors and network reachability tracking, both driven by the fixture's fake device
 * and reachability objects. VODRequestError::errorWithCode builds an error in the "com.dudidi.ads"
 * domain whose text is "Request Error: " plus a per-code message. Its other overloads add the
 * request's parameters, a custom text, an HTTP status line, or a wrapped platform error to
 * userInfo. The network test sets reachability flags and waits, because VODNetwork picks changes
 * up asynchronously. It then checks the type, its short string, the last known string and the
 * change count.
 */
#include "AdsRequestFixture.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODNetwork.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"

#include "tests/common/TestSupport.h"

using platform::Error;

// Codes 0 to 13 each have their own message. The out-of-range codes 14 and -1 fall back to the
// message for code 0. No HTTP status is given, so no status entry may appear.
TEST_F(AdsRequestTest, ErrorCodesCarryTheirTexts)
{
    // Code 4's message embeds the device's OS version, so the expected text reads "4.3.5".
    device.version = "4.3.5";
    struct Row { int code; const char* text; };
    const Row rows[] = {
        {0, "Invalid ad request parameter(s). Check the Xcode console for details."},
        {1, "No ad to show."},
        {2, "A network error occurred."},
        {3, "Server error processing the request."},
        {4, "This device's OS is 4.3.5.It is below the minimum of 5.0."},
        {5, "The Dudidi Ad request was unable to be fulfilled before a timeout occurred."},
        {6, "Will not send request because interstitial object has been used."},
        {7, "The mediation response was invalid."},
        {8, "Cannot find an ad network adapter for mediation."},
        {9, "No ad to show from all configured ad networks."},
        {10, "Incompatible ad type requested."},
        {11, "Internal error."},
        {12, "Invalid argument."},
        {13, "Received invalid response."},
        {14, "Invalid ad request parameter(s). Check the Xcode console for details."},
        {-1, "Invalid ad request parameter(s). Check the Xcode console for details."},
    };
    for (const Row& r : rows) {
        const VODRequestError e = VODRequestError::errorWithCode(r.code);
        const QString expected = QStringLiteral("Request Error: %1").arg(r.text);
        EXPECT_EQ(e.domain, "com.dudidi.ads");
        EXPECT_EQ(e.code, r.code);
        EXPECT_EQ(e.localizedDescription(), expected) << r.code;
        EXPECT_EQ(e.userInfo.value(kVODLocalizedFailureReasonErrorKey).toString(), expected);
        EXPECT_FALSE(e.userInfo.contains(VODRequestError::HttpStatusKey));
    }
}

TEST_F(AdsRequestTest, ErrorUserInfoEntries)
{
    VODRequest request;
    request.setGender(kVODGenderMale);

    // Only code 0 copies the request's parameters into userInfo, so the male gender shows up as
    // "cust_gender" "1" there and not under code 1.
    const VODRequestError invalid = VODRequestError::errorWithCode(0, &request);
    EXPECT_EQ(invalid.userInfo.value("cust_gender").toString(), "1"); // the request that caused it
    EXPECT_FALSE(VODRequestError::errorWithCode(1, &request).userInfo.contains("cust_gender"));

    const VODRequestError custom = VODRequestError::errorWithCode(2, QStringLiteral("Custom"));
    EXPECT_EQ(custom.localizedDescription(), "Custom");

    // A valid status is turned into a "HTTP status N: reason" line. A negative status such as -5
    // adds no entry.
    EXPECT_EQ(VODRequestError::errorWithCode(3, nullptr, 404).userInfo.value(VODRequestError::HttpStatusKey).toString(),
              "HTTP status 404: not found");
    EXPECT_FALSE(VODRequestError::errorWithCode(3, nullptr, -5).userInfo.contains(VODRequestError::HttpStatusKey));

    // Wrapping a platform error takes over its description and keeps it under UnderlyingErrorKey.
    // error() converts the result to the general kVODErrorDomain.
    const Error underlying("NSURLErrorDomain", -1001, {{Error::LocalizedDescriptionKey, "timed out"}});
    const VODRequestError wrapped = VODRequestError::errorWithCode(2, underlying);
    EXPECT_EQ(wrapped.localizedDescription(), "timed out");
    EXPECT_EQ(wrapped.userInfo.value(Error::UnderlyingErrorKey).value<Error>().code, -1001);
    EXPECT_EQ(wrapped.error().domain, kVODErrorDomain);

    // The vod_ helpers know a text for code 1 but none for code 4. Code 4 therefore yields a null
    // description and an empty userInfo.
    EXPECT_EQ(vod_errorWithCode(1, vod_localizedDescriptionForErrorCode(1)).localizedDescription(),
              "File could not be read.");
    EXPECT_TRUE(vod_errorWithCode(4).userInfo.isEmpty());
    EXPECT_TRUE(vod_localizedDescriptionForErrorCode(4).isNull());
}

TEST_F(AdsRequestTest, NetworkTypeFollowsReachabilityFlags)
{
    using namespace platform;
    // Enabling checking twice must attach to reachability only once.
    auto network = VODNetwork::create();
    network->enableNetworkChecking();
    network->enableNetworkChecking();
    EXPECT_EQ(reachability.created(), 1);

    // The second cellular step repeats the same flags, so the count stays at 2. Losing
    // reachability counts as a change (3) and gives a null string, while the last known string
    // keeps "ed".
    struct Step { quint32 flags; quint32 type; quint64 changes; const char* text; const char* last; };
    const Step steps[] = {
        {kNetworkReachabilityFlagsReachable, kVODNetworkTypeWiFi, 1, "wi", "wi"},
        {kNetworkReachabilityFlagsReachable | kNetworkReachabilityFlagsIsWWAN, kVODNetworkTypeCellular, 2, "ed", "ed"},
        {kNetworkReachabilityFlagsReachable | kNetworkReachabilityFlagsIsWWAN, kVODNetworkTypeCellular, 2, "ed", "ed"},
        {0, kVODNetworkTypeNotReachable, 3, nullptr, "ed"},
    };
    for (const Step& s : steps) {
        reachability.setFlags(s.flags);
        // The wait is needed because the flag change reaches the network object asynchronously.
        ASSERT_TRUE(testsupport::waitUntil([&] { return network->networkType() == s.type; })) << s.flags;
        EXPECT_EQ(network->changeCount(), s.changes);
        EXPECT_EQ(network->networkTypeString(), s.text ? QString(s.text) : QString());
        EXPECT_EQ(network->lastKnownNetworkTypeString(), s.last);
    }
    // Disabling resets the current type to Unknown, but the last known string and the change count
    // survive.
    network->disableNetworkChecking();
    EXPECT_EQ(network->networkType(), kVODNetworkTypeUnknown);
    EXPECT_TRUE(network->networkTypeString().isNull());
    EXPECT_EQ(network->lastKnownNetworkTypeString(), "ed");
    EXPECT_EQ(network->changeCount(), 3u);

    // When attaching to reachability fails, checking stays off.
    reachability.failAttach = true;
    network->enableNetworkChecking();
    EXPECT_FALSE(network->isCheckingEnabled());
}
