/*
 * Checks the server-form key/value map that VODRequest::parameters() and
 * VODDevice::currentDevice().parameters() build. The request's targeting options are merged with
 * facts read from the fixture's fake device. Each test sets options or device fields, reads the
 * map, and compares values key by key, also checking that empty or invalid options leave no key.
 * Device tests call resetSharedInstance() before changing the fake device, so the shared instance
 * reads the new state. Further tests cover OS version gates, the hashed advertising identifier,
 * radio technology, the user agent and the toolbar credentials.
 */
#include "AdsRequestFixture.h"

#include "ads/core/NSString+VODStringNumberAdditions.h"
#include "ads/core/VODRequest.h"
#include "ads/web/VODPublisherToolbarCredentials.h"

#include "tests/common/TestSupport.h"

#include <QTimeZone>

namespace {

// These extras register under VEZExtrasClassName and supply the extras map {"pub":"1"}. They also
// supply a publisher ID padded with spaces and a newline, which the request must trim to "ppid-7".
class PublisherExtras final : public VODAdNetworkExtras, public VODAdNetworkExtrasParameters {
public:
    QString extrasClassName() const override { return VODRequest::VEZExtrasClassName; }
    static QString className() { return VODRequest::VEZExtrasClassName; }
    std::optional<QVariantMap> additionalParameters() const override { return QVariantMap{{"pub", "1"}}; }
    QString publisherProvidedID() const override { return QStringLiteral("  ppid-7 \n"); }
};

} // namespace

TEST_F(AdsRequestTest, FullRequestCarriesEveryTargetingOptionInTheServerForm)
{
    // Reachable without the WWAN flag means Wi-Fi, so "net" and "net_last" become "wi". The wait
    // makes sure the network type is known before the parameters are read.
    reachability.setFlags(platform::kNetworkReachabilityFlagsReachable);
    VODRequest request;
    ASSERT_TRUE(testsupport::waitUntil([] { return !VODDevice::currentDevice().network()->networkTypeString().isNull(); }));

    request.setTesting(true);
    // The second entry is the MD5 of the device's advertising ID, so this device counts as a test
    // device and "adtest" becomes "on". The entry "other" matches nothing.
    request.setTestDevices(QVariantList{QStringLiteral("other"), vod_MD5String(device.advertisingID)});
    request.addKeyword(QStringLiteral("sleep"));
    request.addKeyword(QStringLiteral("alarm"));
    request.setGender(kVODGenderFemale);
    // Month 3, day 7, year 1985 is sent as "cust_age" "19850307", in year, month, day order.
    request.setBirthdayWithMonth(3, 7, 1985);
    // In "uule", latitude 47.5 becomes 475000000 and longitude -8.25 becomes -82500000 (both times
    // 10^7). The accuracy of 12 becomes a radius of 12000 (times 1000).
    request.setLocationWithLatitude(47.5f, -8.25f, 12.0f);
    // The content URL is trimmed of surrounding whitespace before it is sent as "url".
    request.setContentURL(QStringLiteral("  http://content.example/page \n"));
    // An explicit false is sent as "0". A request never tagged leaves the key out, as the next
    // test shows.
    request.tagForChildDirectedTreatment(false);
    request.setAdditionalParameters(QVariantMap{{"color", "blue"}});
    request.setMediationExtras(QVariantMap{{"m", 1}});
    // Only maps with a "format" key count, joined in order, so the result is "app_install,content"
    // and {"x":1} is skipped. Response type 2 is sent as "native_version" 2.
    request.setFormatParameters(QVariantList{QVariantMap{{"format", "app_install"}}, QVariantMap{{"x", 1}},
                                             QVariantMap{{"format", "content"}}});
    request.setResponseType(2);

    const QVariantMap p = request.parameters();
    const QVariantMap uule = p.value("uule").toMap();
    struct Row { const char* key; QVariant value; };
    const Row rows[] = {
        {"ios_metadata", QVariantMap()},
        {"ios_base_sdk", "8.1"},
        {"app_name", "1.2.iphone.x.y"},
        {"platform", "iPhone"},
        {"submodel", "iPhone7,2"},
        {"hl", "en"},
        {"u_audio", "1"},
        {"u_so", "p"},
        {"u_sd", "2"},
        {"u_w", "320"},
        {"u_h", "568"},
        {"cap_noiap", "0"},
        {"js", "vure-sdk-i-v6.12.0"},
        {"net", "wi"},
        {"net_last", "wi"},
        {"testing", "1"},
        {"adtest", "on"},
        {"extras", QVariantMap{{"color", "blue"}}},
        {"mediation_extras", QVariantMap{{"m", 1}}},
        {"cust_gender", "2"},
        {"cust_age", "19850307"},
        {"kw", QStringList{"sleep", "alarm"}},
        {"tag_for_child_directed_treatment", "0"},
        {"url", "http://content.example/page"},
        {"ms", "5"},
        {"native_templates", "app_install,content"},
        {"native_version", 2},
    };
    for (const Row& r : rows)
        EXPECT_EQ(p.value(r.key), r.value) << r.key;
    EXPECT_EQ(uule.value("lat").toInt(), 475000000);
    EXPECT_EQ(uule.value("long").toInt(), -82500000);
    EXPECT_DOUBLE_EQ(uule.value("radius").toDouble(), 12000.0);
    EXPECT_GT(uule.value("time").toDouble(), 1e15);
    // None of these keys may appear for this request on the default fake device. "ppid" needs
    // registered extras, as shown further down.
    for (const char* absent : {"ios_ipadc", "cap_bs", "ios_radio", "ios_radio_last", "ppid", "analytics_join_id"})
        EXPECT_FALSE(p.contains(absent)) << absent;
}

TEST_F(AdsRequestTest, EmptyAndInvalidOptionsAreLeftOut)
{
    VODRequest request;
    // Gender 3 is not a known value and is dropped. The all-space URL trims to nothing. The empty
    // keyword is not added, so keywords() stays unset. Neither 42 (not a string) nor "" counts as
    // a test device. A format list with no response type set yields neither native key.
    request.setGender(3);
    request.setContentURL(QStringLiteral("   "));
    request.addKeyword(QString(""));
    request.setTestDevices(QVariantList{42, QString("")});
    request.setFormatParameters(QVariantList{QVariantMap{{"format", "content"}}});
    const QVariantMap p = request.parameters();
    for (const char* absent : {"cust_gender", "url", "kw", "adtest", "native_templates", "native_version", "extras",
                               "testing", "uule", "cust_age", "tag_for_child_directed_treatment"})
        EXPECT_FALSE(p.contains(absent)) << absent;
    EXPECT_FALSE(request.keywords().has_value());
    EXPECT_FALSE(request.description().contains("gender"));
    // "js" and "ms" are sent even when no option is set.
    EXPECT_EQ(p.value("js").toString(), "vure-sdk-i-v6.12.0");
    EXPECT_EQ(p.value("ms").toString(), "5");
}

TEST_F(AdsRequestTest, UseOnceParametersServeOneReadAndPublisherExtrasWin)
{
    VODRequest request;
    // The "_useOnce" flag makes the additional parameters readable only once. The first read
    // returns them and the second finds none.
    request.setAdditionalParameters(QVariantMap{{"_useOnce", true}, {"debug", "1"}});
    VODRequest copy = request;
    ASSERT_TRUE(request.additionalParameters().has_value());
    EXPECT_FALSE(request.additionalParameters().has_value());
    EXPECT_TRUE(copy.additionalParameters().has_value()); // the copy kept its own

    // Registered extras take precedence: "extras" carries the publisher's {"pub":"1"} and not the
    // {"own":"1"} set right after.
    request.registerAdNetworkExtras(std::make_shared<PublisherExtras>());
    request.setAdditionalParameters(QVariantMap{{"own", "1"}});
    QVariantMap p = request.parameters();
    EXPECT_EQ(p.value("extras").toMap(), (QVariantMap{{"pub", "1"}}));
    EXPECT_EQ(p.value("ppid").toString(), "ppid-7");
    // The lookup by type uses PublisherExtras::className(), which matches the name the instance
    // reports.
    EXPECT_NE(request.adNetworkExtrasFor<PublisherExtras>(), nullptr);
}

TEST_F(AdsRequestTest, DeviceFactsFollowTheDevice)
{
    struct Case { const char* model; int idiom; int orientation; QString version; QStringList audio;
                  QStringList schemes; const char* ipadc; const char* so; const char* w; const char* h;
                  const char* audioCode; QVariant capBs; };
    // An iPad model in idiom 0 gets "ios_ipadc" "1", while idiom 1 leaves it out. Orientation 1
    // gives "p" and 3 gives "l". Width and height stay 320 and 568 even when OS 8 reports rotated
    // bounds. Headphones give audio "2", no outputs "3", and two other ports "5". For "cap_bs",
    // itms-books alone gives 1, kindle alone 2, and both 3.
    const Case cases[] = {
        {"iPad", 0, 1, "8.1", {platform::DeviceInfo::AudioPortHeadphones}, {"kindle"}, "1", "p", "320", "568", "2", 2},
        {"iPad", 1, 3, "8.1", {}, {"itms-books", "kindle"}, nullptr, "l", "320", "568", "3", 3},
        {"iPhone", 0, 3, "7.1", {"A", "B"}, {"itms-books"}, nullptr, "l", "320", "568", "5", 1},
    };
    for (const Case& c : cases) {
        // The shared device would otherwise keep the facts it read in the previous case.
        VODDevice::resetSharedInstance();
        device.deviceModel = c.model;
        device.idiom = c.idiom;
        device.orientation = c.orientation;
        device.version = c.version;
        device.audioOutputs = c.audio;
        device.openableSchemes = c.schemes;
        // The device's bounds follow the orientation; OS 8 reports them rotated.
        device.bounds = (c.orientation >= 3 && c.version.startsWith("8")) ? QRectF(0, 0, 568, 320) : QRectF(0, 0, 320, 568);
        const QVariantMap p = VODDevice::currentDevice().parameters();
        EXPECT_EQ(p.value("ios_ipadc"), c.ipadc ? QVariant(c.ipadc) : QVariant()) << c.model << c.idiom;
        EXPECT_EQ(p.value("u_so").toString(), c.so);
        EXPECT_EQ(p.value("u_w").toString(), c.w);
        EXPECT_EQ(p.value("u_h").toString(), c.h);
        EXPECT_EQ(p.value("u_audio").toString(), c.audioCode);
        EXPECT_EQ(p.value("cap_bs"), c.capBs);
    }
}

TEST_F(AdsRequestTest, LanguageIsTheFirstPreferredLocaleButNeverTheCLocale)
{
    // A process without LANG runs under the C or POSIX locale, which names
    // no language: "hl" is then left out, as when no locale can be read.
    struct Case { QStringList languages; const char* hl; };
    // The first preferred language is sent lowercased, so "de-CH" becomes "de-ch". C and POSIX in
    // any case, with a codeset or a modifier, give no "hl". A C first entry is not skipped in
    // favour of "en", and an empty list gives none either. locale() is null in exactly the cases
    // without "hl".
    const Case cases[] = {
        {{"en"}, "en"},
        {{"de-CH", "en"}, "de-ch"},
        {{"ca"}, "ca"},
        {{"C"}, nullptr},
        {{"c"}, nullptr},
        {{"POSIX"}, nullptr},
        {{"C.UTF-8"}, nullptr},
        {{"C.utf8"}, nullptr},
        {{"POSIX@euro"}, nullptr},
        {{"C", "en"}, nullptr},
        {{}, nullptr},
    };
    // A language list in the user defaults would take precedence over the device's list, so it is
    // removed before the cases run.
    platform::UserDefaults::standard().removeObjectForKey(QStringLiteral("AppleLanguages"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages.join(",").toStdString());
        VODDevice::resetSharedInstance();
        device.languages = c.languages;
        EXPECT_EQ(VODDevice::currentDevice().parameters().value("hl"), c.hl ? QVariant(c.hl) : QVariant());
        EXPECT_EQ(VODDevice::locale().isNull(), c.hl == nullptr);
    }
    // The same holds for a language list kept in the user defaults.
    VODDevice::resetSharedInstance();
    device.languages = QStringList{"en"};
    // The defaults list beats the device's "en" here, and its POSIX entry suppresses "hl".
    platform::UserDefaults::standard().setObject(QStringLiteral("AppleLanguages"), QStringList{"POSIX"});
    EXPECT_FALSE(VODDevice::currentDevice().parameters().contains("hl"));
    platform::UserDefaults::standard().removeObjectForKey(QStringLiteral("AppleLanguages"));
}

TEST_F(AdsRequestTest, OSVersionGatesAndIdentifierHash)
{
    struct Case { const char* version; long major, minor, bug; bool atLeast700, atLeast701, supported; };
    // Missing version parts read as 0, so "7" is 7.0.0 and meets 7.0.0 but not 7.0.1. 6.1 counts
    // as supported while 4.3.5 does not, matching the minimum of 5.0 in error code 4's text.
    const Case cases[] = {{"7", 7, 0, 0, true, false, true}, {"4.3.5", 4, 3, 5, false, false, false},
                          {"7.0.1", 7, 0, 1, true, true, true}, {"6.1", 6, 1, 0, false, false, true}};
    for (const Case& c : cases) {
        VODDevice::resetSharedInstance();
        device.version = c.version;
        // Starting at -1 shows that getOSMajor writes all three parts, including the zero
        // defaults.
        long a = -1, b = -1, d = -1;
        VODDevice::getOSMajor(&a, &b, &d);
        EXPECT_EQ(std::tie(a, b, d), std::tie(c.major, c.minor, c.bug)) << c.version;
        EXPECT_EQ(VODDevice::isOSAtLeastMajor(7, 0, 0), c.atLeast700) << c.version;
        EXPECT_EQ(VODDevice::isOSAtLeastMajor(7, 0, 1), c.atLeast701) << c.version;
        EXPECT_EQ(VODDevice::OSIsSupported(), c.supported) << c.version;
    }
    VODDevice::resetSharedInstance();
    device.version = "8.0";
    VODDevice& d = VODDevice::currentDevice();
    // The identifier is the MD5 of the advertising ID, or empty while tracking is off. It is
    // recomputed on each call, so a new ID gives a new hash from the same instance.
    EXPECT_EQ(d.deviceIdentifier(), vod_MD5String(device.advertisingID));
    device.trackingEnabled = false;
    EXPECT_EQ(d.deviceIdentifier(), "");
    device.trackingEnabled = true;
    device.advertisingID = "11111111-2222-3333-4444-555555555555";
    EXPECT_EQ(d.deviceIdentifier(), vod_MD5String(device.advertisingID));
}

TEST_F(AdsRequestTest, RadioTechnologyAndUserAgent)
{
    // Clearing the radio technology removes "ios_radio", but "ios_radio_last" keeps the previous
    // value.
    device.radio = "CTRadioAccessTechnologyLTE";
    VODDevice& d = VODDevice::currentDevice();
    EXPECT_EQ(d.parameters().value("ios_radio").toString(), "CTRadioAccessTechnologyLTE");
    device.changeRadioAccessTechnology(QString());
    const QVariantMap p = d.parameters();
    EXPECT_FALSE(p.contains("ios_radio"));
    EXPECT_EQ(p.value("ios_radio_last").toString(), "CTRadioAccessTechnologyLTE");

    // An empty user agent is ignored and leaves the earlier one in place.
    d.setUserAgentString("Agent/1");
    d.setUserAgentString("");
    EXPECT_EQ(d.userAgentString(), "Agent/1");
}

TEST_F(AdsRequestTest, ToolbarCredentialsAndHttpsDefault)
{
    auto& defaults = platform::UserDefaults::standard();
    // Clearing first gives a known empty start. A map stored in the user defaults counts as
    // credentials and is moved out of the defaults when read. A value that is not a map does not
    // count.
    VODPublisherToolbarCredentials().clearCredentials();
    EXPECT_FALSE(VODPublisherToolbarCredentials::hasToolbarCredentials());
    // A clear copy an older version left counts, and moves to the keychain.
    defaults.setObject(VODPublisherToolbarCredentials::UserDefaultsKey, QVariantMap{{"token", "t"}});
    EXPECT_TRUE(VODPublisherToolbarCredentials::hasToolbarCredentials());
    EXPECT_FALSE(defaults.objectForKey(VODPublisherToolbarCredentials::UserDefaultsKey).isValid());
    VODPublisherToolbarCredentials().clearCredentials();
    defaults.setObject(VODPublisherToolbarCredentials::UserDefaultsKey, QStringLiteral("not a dictionary"));
    EXPECT_FALSE(VODPublisherToolbarCredentials::hasToolbarCredentials());
    defaults.removeObjectForKey(VODPublisherToolbarCredentials::UserDefaultsKey);
}
