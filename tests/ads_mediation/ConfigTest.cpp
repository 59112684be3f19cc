// Mediation responses as the ad server sends them, read into their
// configuration: settings and their bounds, types, identifiers, network
// entries and the choice of adapter.
#include "MediationFixture.h"

#include "ads/mediation/VODMConfig.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace mediationtest;

namespace {

// Parses mediation responses into VODMConfig and checks what each part becomes: settings and their
// bounds, ad types from their names, the checks on the network list and network IDs, token fields
// read from text or numbers, entry fields kept only in the right form, the adapter picked for each
// entry, and the adapter names added to each request. Each test builds its config from a JSON
// literal through parse, which always gives initWithAppKey an error target. The adapter tests rely
// on MediationFixture registering the test adapters and recording the publisher log before each
// test.
std::shared_ptr<VODMConfig> parse(const char* text, platform::Error* error = nullptr)
{
    // Takes the error when the caller passes none, so initWithAppKey always has a target; whatever
    // it holds is dropped.
    platform::Error ignored;
    // The text is read into a map first, then initWithAppKey checks it; a null result means the
    // response was rejected, and the error says why.
    return VODMConfig::initWithAppKey(QStringLiteral("unit-1"),
                                      VODMacros::readJsonIntoDictionary(QString::fromUtf8(text)),
                                      error ? error : &ignored);
}

using ConfigTest = MediationFixture;

// One response and what it should give: refresh interval, timeout in seconds, animation type; the
// first row shows the defaults of a response without settings (0, 10, 8).
struct SettingsRow {
    const char* json;
    double refresh;
    double timeout;
    int animation;
};

TEST_F(ConfigTest, SettingsAreReadWithinTheirBounds)
{
    // Worked bounds: refresh 29999 is kept and 30000 gives 0, so only values below 30000 count;
    // "45" as text reads as 45. The timeout is milliseconds over 1000, so 2500 gives 2.5; 1e300
    // saturates at the largest qint64 before the division. Animation 0 and 3 are kept, while 9 and
    // -1 fall back to 8.
    const SettingsRow rows[] = {
        {R"({"ad_networks":[]})", 0, 10, 8},
        {R"({"ad_networks":[],"settings":{"refresh":29999}})", 29999, 10, 8},
        {R"({"ad_networks":[],"settings":{"refresh":30000}})", 0, 10, 8},
        {R"({"ad_networks":[],"settings":{"refresh":"45"}})", 45, 10, 8},
        // A negative refresh is no refresh.
        {R"({"ad_networks":[],"settings":{"refresh":-30}})", 0, 10, 8},
        {R"({"ad_networks":[],"settings":{"ad_network_timeout_millis":2500}})", 0, 2.5, 8},
        {R"({"ad_networks":[],"settings":{"ad_network_timeout_millis":"1500"}})", 0, 1.5, 8},
        // No time, a time before now, or one text does not give: the default.
        {R"({"ad_networks":[],"settings":{"ad_network_timeout_millis":-2500}})", 0, 10, 8},
        {R"({"ad_networks":[],"settings":{"ad_network_timeout_millis":0}})", 0, 10, 8},
        {R"({"ad_networks":[],"settings":{"ad_network_timeout_millis":"soon"}})", 0, 10, 8},
        // No upper bound: a long time is the server's to give.
        {R"({"ad_networks":[],"settings":{"ad_network_timeout_millis":120000}})", 0, 120, 8},
        {R"({"ad_networks":[],"settings":{"ad_network_timeout_millis":86400000}})", 0, 86400, 8},
        {R"({"ad_networks":[],"settings":{"ad_network_timeout_millis":1e300}})", 0,
         double(std::numeric_limits<qint64>::max()) / 1000.0, 8},
        // Values that answer no integer leave the default.
        {R"({"ad_networks":[],"settings":{"ad_network_timeout_millis":[5]}})", 0, 10, 8},
        {R"({"ad_networks":[],"settings":{"ad_transition_anim":3}})", 0, 10, 3},
        {R"({"ad_networks":[],"settings":{"ad_transition_anim":9}})", 0, 10, 8},
        {R"({"ad_networks":[],"settings":{"ad_transition_anim":-1}})", 0, 10, 8},
        {R"({"ad_networks":[],"settings":{"ad_transition_anim":0}})", 0, 10, 0},
        // Settings that are no object are not read.
        {R"({"ad_networks":[],"settings":[{"refresh":40}]})", 0, 10, 8},
    };
    // ASSERT stops at a rejected response, since the getters below would dereference null; every
    // check streams the JSON to name the failing row.
    for (const SettingsRow& row : rows) {
        const auto config = parse(row.json);
        ASSERT_TRUE(config) << row.json;
        EXPECT_EQ(config->refreshInterval(), row.refresh) << row.json;
        EXPECT_EQ(config->adNetworkTimeout(), row.timeout) << row.json;
        EXPECT_EQ(config->bannerAnimationType(), row.animation) << row.json;
    }
    // The setter keeps the same bounds as the parsed path: negative, NaN, infinite and 30000 all
    // give 0. A single config is reused because each call replaces the previous value.
    VODMConfig direct;
    for (double v : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 30000.0}) {
        direct.setRefreshInterval(v);
        EXPECT_EQ(direct.refreshInterval(), 0) << v;
    }
    // JSON text has no NaN or infinity, so these values go straight into parseSettingsConfig as a
    // map. Each one gets a new config, so an earlier value can't carry over.
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        VODMConfig c;
        c.parseSettingsConfig(QVariantMap{{"ad_network_timeout_millis", v}, {"refresh", v}});
        EXPECT_EQ(c.adNetworkTimeout(), 10) << v;
        EXPECT_EQ(c.refreshInterval(), 0) << v;
    }
}

TEST_F(ConfigTest, TypeNamesGiveTheirTypesAndAnythingElseAnInvalidBanner)
{
    // The six banner names and the size each gives; matching is exact and case-sensitive, since
    // "Banner" and "INTERSTITIAL" below fail.
    const std::pair<const char*, VODAdSize> banners[] = {
        {"banner", kVODAdSizeBanner},           {"largebanner", kVODAdSizeLargeBanner},
        {"mrec", kVODAdSizeMediumRectangle},    {"fullbanner", kVODAdSizeFullBanner},
        {"leaderboard", kVODAdSizeLeaderboard}, {"skyscraper", kVODAdSizeSkyscraper},
    };
    for (const auto& [name, size] : banners) {
        const auto type = VODMConfig::adTypeFromString(QString::fromLatin1(name));
        // Dereferenced unchecked: adTypeFromString gives an object for every name tried here,
        // unknown ones included.
        EXPECT_FALSE(type->isInterstitial()) << name;
        EXPECT_TRUE(VODAdSizeEqualToSize(type->adSize(), size)) << name;
    }
    EXPECT_TRUE(VODMConfig::adTypeFromString(QStringLiteral("interstitial"))->isInterstitial());
    // Unknown, wrongly cased and empty names give a banner type that is invalid, never an
    // interstitial.
    for (const char* other : {"medium", "Banner", "INTERSTITIAL", ""}) {
        const auto type = VODMConfig::adTypeFromString(QString::fromLatin1(other));
        EXPECT_FALSE(type->isInterstitial()) << other;
        EXPECT_FALSE(type->isValid()) << other;
    }
    // A missing ad_type does not reject the response; the config holds an invalid type instead.
    EXPECT_FALSE(parse(R"({"ad_networks":[]})")->adType()->isValid());
    EXPECT_TRUE(parse(R"({"ad_type":"interstitial","ad_networks":[]})")->adType()->isInterstitial());
}

TEST_F(ConfigTest, TheNetworkListMustBeAList)
{
    platform::Error error;
    // An object where the list belongs fails the whole response with the mediation data error, in
    // the SDK's domain.
    EXPECT_FALSE(parse(R"({"ad_networks":{"id":"a"}})", &error));
    EXPECT_EQ(error.code, kVODErrorMediationDataError);
    EXPECT_EQ(error.domain, kVODErrorDomain);
    EXPECT_EQ(error.localizedDescription(), "Request Error: The mediation response was invalid.");
    // Cleared so the next check can't pass on the code left by the previous one.
    error = {};
    // A response without ad_networks is rejected the same way.
    EXPECT_FALSE(parse(R"({"settings":{}})", &error));
    EXPECT_EQ(error.code, kVODErrorMediationDataError);
    EXPECT_FALSE(parse(R"(["not", "an", "object"])", &error));

    // An empty list is valid and gives no entries.
    const auto empty = parse(R"({"ad_networks":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->adNetworkConfigs().isEmpty());
    // Elements that are no object are skipped.
    const auto mixed = parse(R"({"ad_networks":[5, "x", null, {"id":"n1","adapters":["VODMAdapterHTML"]}]})");
    ASSERT_TRUE(mixed);
    // Of four elements only the object survives, so exactly one entry remains.
    ASSERT_EQ(mixed->adNetworkConfigs().size(), 1);
    EXPECT_EQ(mixed->adNetworkConfigs().first()->networkID(), "n1");
}

TEST_F(ConfigTest, NetworkIdentifiersAreTextOrNumbers)
{
    // Numeric IDs become text as written, 42 giving "42" and 4.5 giving "4.5"; entries keep the
    // order of the response.
    const auto config = parse(R"({"ad_networks":[{"id":42,"adapters":["VODMAdapterHTML"]},
                                                  {"id":"n-2","adapters":["VODMAdapterHTML"]},
                                                  {"id":4.5,"adapters":["VODMAdapterHTML"]}]})");
    ASSERT_TRUE(config);
    ASSERT_EQ(config->adNetworkConfigs().size(), 3);
    EXPECT_EQ(config->adNetworkConfigs()[0]->networkID(), "42");
    EXPECT_EQ(config->adNetworkConfigs()[1]->networkID(), "n-2");
    EXPECT_EQ(config->adNetworkConfigs()[2]->networkID(), "4.5");

    // An object, a boolean or no ID rejects the whole response, not just the entry; each case has
    // its own message.
    const std::pair<const char*, const char*> invalid[] = {
        {R"({"ad_networks":[{"id":{"a":1}}]})",
         "The RaZav Mediation response was invalid: An ad network config has an invalid network ID."},
        {R"({"ad_networks":[{"id":true}]})",
         "The RaZav Mediation response was invalid: An ad network config has an invalid network ID."},
        {R"({"ad_networks":[{"adapters":["VODMAdapterHTML"]}]})",
         "The RaZav Mediation response was invalid: An ad network config has no network ID."},
    };
    // A new error per row, so the code and message checked come from this parse only.
    for (const auto& [text, message] : invalid) {
        platform::Error error;
        EXPECT_FALSE(parse(text, &error)) << text;
        EXPECT_EQ(error.code, kVODErrorMediationDataError) << text;
        EXPECT_EQ(error.localizedDescription(), QString::fromLatin1(message)) << text;
    }
}

TEST_F(ConfigTest, TokensAndIdentifiersAreTextOrDecimalNumbersOnly)
{
    // A JSON fragment placed in three spots; a null expected value means absent, which is not the
    // same as the empty text that "" gives.
    struct Row {
        const char* value;
        QString expected; // null: absent
    };
    // Text is kept, numbers become their decimal text (4.25, -7), and booleans, null, objects and
    // arrays give a null QString.
    const Row rows[] = {{R"("abc")", "abc"}, {"42", "42"},     {"4.25", "4.25"}, {"-7", "-7"}, {R"("")", ""},
                        {"true", QString()}, {"null", QString()}, {"{}", QString()}, {"[1]", QString()}};
    for (const Row& row : rows) {
        // arg replaces every %1, so qdata, allocation_id and pubid all receive the same fragment.
        const QString text = QStringLiteral(R"({"qdata":%1,"ad_networks":[{"id":"n","allocation_id":%1,
            "data":{"pubid":%1},"adapters":["VODMAdapterHTML"]}]})")
                                 .arg(QString::fromLatin1(row.value));
        const auto config = parse(text.toUtf8().constData());
        ASSERT_TRUE(config) << row.value;
        const auto entry = config->adNetworkConfigs().first();
        // isNull is compared on its own because QString equality treats null and empty as equal,
        // so only this line tells "" from absent.
        EXPECT_EQ(config->qdata().isNull(), row.expected.isNull()) << row.value;
        EXPECT_EQ(config->qdata(), row.expected) << row.value;
        EXPECT_EQ(entry->allocationID().isNull(), row.expected.isNull()) << row.value;
        EXPECT_EQ(entry->allocationID(), row.expected) << row.value;
        // publisherID is read from the entry's data.pubid.
        EXPECT_EQ(entry->publisherID(), row.expected) << row.value;
    }
}

TEST_F(ConfigTest, EntriesKeepOnlyWhatHasTheRightForm)
{
    // Each field comes in a right or wrong form: extras as a list, adapters as a string, a number
    // among imp_urls, click_urls as a string, nofill_urls as an empty list.
    const auto config = parse(R"({"ad_networks":[{"id":"n","data":{"pubid":"p","k":1},"extras":["x"],
        "ad":{"html":"<p>"},"imp_urls":["http://i/1",5,"http://i/2"],"adapters":"VODMAdapterHTML"}],
        "settings":{"imp_urls":["http://c/imp"],"click_urls":"http://c/clk","nofill_urls":[]}})");
    ASSERT_TRUE(config);
    const auto entry = config->adNetworkConfigs().first();
    // Credentials keep the whole data object, non-text values such as k:1 included.
    EXPECT_EQ(entry->credentials(), (QVariantMap{{"pubid", "p"}, {"k", 1}}));
    // Extras must be an object; a list leaves the optional empty.
    EXPECT_FALSE(entry->extras().has_value());
    EXPECT_EQ(entry->ad(), (QVariantMap{{"html", "<p>"}}));
    // A number among the templates is kept as a gap the pings skip.
    EXPECT_EQ(entry->impressionURLs(), (QStringList{"http://i/1", QString(), "http://i/2"}));
    // Adapters given as a string yield no list, and so no adapter class.
    EXPECT_FALSE(entry->adapterList().has_value());
    EXPECT_FALSE(entry->adapterClass());
    // The response-wide URL lists come from settings: a string click_urls counts as absent, while
    // an empty nofill_urls stays as an empty list.
    EXPECT_EQ(config->impressionURLs(), QStringList{"http://c/imp"});
    EXPECT_FALSE(config->clickURLs().has_value());
    EXPECT_EQ(config->noFillURLs(), QStringList{});
    // The description prints an entry without an adapter as "(null)" and shows its pubid as the
    // data.
    EXPECT_TRUE(config->description().contains("networkID:n adapter:(null) data:p"));
}

TEST_F(ConfigTest, TheFirstCurrentRegisteredAdapterIsChosenAndTheRestReported)
{
    // Adapters JSON for one entry, the class expected to be chosen (null for none) and the single
    // log line expected (null for none).
    struct Row {
        const char* adapters;
        QString chosen; // empty: none
        QString logged;
    };
    // %1 receives the adapter names as the log prints them, for example "(null)" when adapters is
    // null.
    const QString cannotFind = QStringLiteral(
        "Cannot find an ad network adapter with the name(s): %1. Remember to link all required ad network adapters "
        "and SDKs, and set -ObjC in the 'Other Linker Flags' setting of your build target.");
    // Worked choice: in the first row the unknown name is passed over without a word, the legacy
    // class is reported and VODMTestAdapter is chosen. In the fourth row the first name is
    // registered and current, so it is chosen and nothing is logged. An unknown name is reported
    // only when nothing is chosen. Two legacy names get the plural message with both names.
    const Row rows[] = {
        {R"(["NoSuchAdapter", "VODMLegacyTestAdapter", "VODMTestAdapter"])", "VODMTestAdapter",
         "Ad network adapter VODMLegacyTestAdapter implements an old API. Please update the adapter."},
        {R"(["VODMLegacyTestAdapter"])", QString(),
         "Ad network adapter VODMLegacyTestAdapter implements an old API. Please update the adapter. No valid "
         "adapters found for this ad network."},
        {R"(["VODMLegacyTestAdapter", "VODMLegacyTestAdapter"])", QString(),
         "Ad network adapters (VODMLegacyTestAdapter, VODMLegacyTestAdapter) implement an old API. Please update the "
         "adapters. No valid adapters found for this ad network."},
        {R"(["VODMAdapterIAd", "VODMTestAdapter"])", "VODMAdapterIAd", QString()},
        {R"(["NoSuchAdapter"])", QString(), cannotFind.arg("(\n    NoSuchAdapter\n)")},
        {"null", QString(), cannotFind.arg("(null)")},
    };
    for (const Row& row : rows) {
        // The fixture's log is cleared so that each row sees only its own messages.
        log->lines.clear();
        const QString text =
            QStringLiteral(R"({"ad_networks":[{"id":"n","adapters":%1}]})").arg(QString::fromLatin1(row.adapters));
        const auto config = parse(text.toUtf8().constData());
        ASSERT_TRUE(config) << row.adapters;
        // An entry without an adapter stays: the waterfall skips it.
        ASSERT_EQ(config->adNetworkConfigs().size(), 1) << row.adapters;
        const auto chosen = config->adNetworkConfigs().first()->adapterClass();
        // adapterClass is empty when nothing was chosen, and that compares as an empty name.
        EXPECT_EQ(chosen ? chosen->name : QString(), row.chosen) << row.adapters;
        EXPECT_EQ(log->lines, row.logged.isNull() ? QStringList() : QStringList{row.logged}) << row.adapters;
    }
}

TEST_F(ConfigTest, OnlyRegisteredClassesAreAdaptersAndEveryRequestNamesThem)
{
    // Registered classes are adapter classes, legacy ones too; only the current-API check tells
    // them apart, and an unregistered class such as QObject is none.
    EXPECT_TRUE(VODMAdNetworkAdapter::classIsAdapterClass("VODMAdapterHTML"));
    EXPECT_TRUE(VODMAdNetworkAdapter::classImplementsCurrentAdapterAPI("VODMTestAdapter"));
    EXPECT_TRUE(VODMAdNetworkAdapter::classIsAdapterClass("VODMLegacyTestAdapter"));
    EXPECT_FALSE(VODMAdNetworkAdapter::classImplementsCurrentAdapterAPI("VODMLegacyTestAdapter"));
    EXPECT_FALSE(VODMAdNetworkAdapter::classIsAdapterClass("QObject"));

    // From here on each request carries an "adapters" parameter with the registered class names.
    VODMAdNetworkAdapter::registerWithRequests();
    QStringList sent = VODRequest::request()->parameters().value("adapters").toStringList();
    for (const char* name : {"VODMAdapterDudidiRaZavAds", "VODMAdapterCustomEvents", "VODMAdapterHTML",
                             "VODMAdapterIAd", "VODMTestAdapter"})
        EXPECT_TRUE(sent.contains(QString::fromLatin1(name))) << name;
    // Computed for each request: a class registered later is named next time.
    VODMAdNetworkAdapter::Class late;
    // A name alone, with no factory, is enough to be listed in the requests.
    late.name = QStringLiteral("VODMLateAdapter");
    VODMAdNetworkAdapter::registerAdapterClass(late);
    sent = VODRequest::request()->parameters().value("adapters").toStringList();
    EXPECT_TRUE(sent.contains("VODMLateAdapter"));
    // Unregistering takes it out of the next request, as the following line checks.
    VODMAdNetworkAdapter::unregisterAdapterClass(late.name);
    EXPECT_FALSE(VODRequest::request()->parameters().value("adapters").toStringList().contains("VODMLateAdapter"));
}

} // namespace
