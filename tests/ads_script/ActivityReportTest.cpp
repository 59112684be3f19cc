// Publisher activity reports: their JSON, the script call they become in
// the controller page, and reports that cannot be written as JSON.
#include "ads/mediation/VEZActivityReporter.h"

#include "tests/ads_clicks/ClicksSupport.h"
#include "tests/common/TestSupport.h"

#include "platform/foundation/Config.h"
#include "platform/web/FakeWebView.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// One request and the exact JSON text expected from JSONStringValue; a null json means the request
// must have no JSON form.
struct RequestCase {
    const char* name;
    VEZActivityRequest request;
    const char* json; // nullptr: no JSON form
};

class RequestJSON : public ::testing::TestWithParam<RequestCase> {};

// The comparison is exact text, so key order, spacing and escaping all count; a request with no
// JSON form must give nullopt rather than a partial string.
TEST_P(RequestJSON, HasEachKeyOnlyWhenSet)
{
    const RequestCase& c = GetParam();
    const std::optional<QString> json = c.request.JSONStringValue();
    if (!c.json) {
        EXPECT_FALSE(json.has_value());
        return;
    }
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, QString::fromUtf8(c.json));
}

// Only nullopt leaves a key out: an empty ad unit, id or map still appears. A quote inside a
// custom value comes out escaped, so the value cannot close its string when placed in a script
// call. A date or bytes anywhere in the custom parameters leave the whole request without a JSON
// form.
INSTANTIATE_TEST_SUITE_P(
    , RequestJSON,
    ::testing::Values(
        RequestCase{"UnitAndCustomParameters",
                    VEZActivityRequest::requestWithAdUnitID("u", std::nullopt, QVariantMap{{"k", "v"}}),
                    R"({"ad_unit_id":"u","custom_parameters":{"k":"v"}})"},
        RequestCase{"NoAdUnit", VEZActivityRequest::requestWithAdUnitID(std::nullopt, std::nullopt, QVariantMap{{"k", "v"}}),
                    R"({"custom_parameters":{"k":"v"}})"},
        RequestCase{"PublisherProvidedID", VEZActivityRequest::requestWithAdUnitID("u", "p", std::nullopt),
                    R"({"ad_unit_id":"u","publisher_provided":{"id":"p"}})"},
        RequestCase{"EmptyValuesAreStillValues", VEZActivityRequest::requestWithAdUnitID("", "", QVariantMap{}),
                    R"({"ad_unit_id":"","custom_parameters":{},"publisher_provided":{"id":""}})"},
        RequestCase{"Nothing", VEZActivityRequest(), "{}"},
        RequestCase{"NestedAndQuoting",
                    VEZActivityRequest::requestWithAdUnitID(
                        "u", std::nullopt, QVariantMap{{"a", QVariantList{1, true}}, {"q", "\");alert(1);//"}}),
                    R"({"ad_unit_id":"u","custom_parameters":{"a":[1,true],"q":"\");alert(1);//"}})"},
        RequestCase{"ADateHasNoJSONForm",
                    VEZActivityRequest::requestWithAdUnitID("u", std::nullopt, QVariantMap{{"when", QDateTime::currentDateTimeUtc()}}),
                    nullptr},
        RequestCase{"BytesHaveNoJSONForm",
                    VEZActivityRequest::requestWithAdUnitID("u", std::nullopt, QVariantMap{{"raw", QByteArray("x")}}),
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ActivityMetadata, CarriesTheSDKVersionAndTheDevice)
{
    // The version map is compared as compact JSON text, 6.12.0.
    EXPECT_EQ(QJsonDocument(QJsonObject::fromVariantMap(VEZCoreMetadata::SDKVersion())).toJson(QJsonDocument::Compact),
              R"({"major":6,"minor":12,"patch":0})");
    const std::optional<QString> json = VEZCoreMetadata().JSONStringValue();
    ASSERT_TRUE(json.has_value());
    const QJsonObject object = QJsonDocument::fromJson(json->toUtf8()).object();
    // QJsonObject::keys returns keys sorted, so this also proves there are exactly these two
    // top-level keys.
    EXPECT_EQ(object.keys(), (QStringList{"sdk_version", "vod_device"}));
    EXPECT_EQ(QJsonDocument(object.value("sdk_version").toObject()).toJson(QJsonDocument::Compact),
              R"({"major":6,"minor":12,"patch":0})");
    EXPECT_TRUE(object.value("vod_device").toObject().contains("app_name"));
    // Metadata text must be compact because it is pasted into one script call.
    EXPECT_FALSE(json->contains('\n')) << "compact";
}

// The reporter over the scripted web view: its controller page comes up on
// the next turns of the event loop.
class Reporter : public ::testing::Test {
protected:
    // The controller is shared and built once, so the overrides are set before the reset that
    // makes the next controller read them.
    void SetUp() override
    {
        platform::Config::setOverride(QStringLiteral("ad_server_scheme"), QStringLiteral("http"));
        // Port 9 on loopback only makes controllerURLString predictable; the page itself comes
        // from the fake web view factory.
        platform::Config::setOverride(QStringLiteral("ad_server_host"), QStringLiteral("127.0.0.1:9"));
        VEZCoreController::resetSharedInstance();
        // Publisher-facing log lines go to log so tests can check them with has.
        VODMacros::setLogChecker(log);
    }
    // The checker is removed first, then the controller reset and pending events run before the
    // overrides go, so nothing late reads a cleared config.
    void TearDown() override
    {
        VODMacros::setLogChecker(nullptr);
        VEZCoreController::resetSharedInstance();
        testsupport::flushEvents();
        platform::Config::clearOverrides();
    }
    platform::FakeWebView::FactoryScope fakes;
    std::shared_ptr<clicks::PublisherLog> log = std::make_shared<clicks::PublisherLog>();
};

// Reports made before the controller page has loaded are queued in its container; once the page is
// up they are evaluated in the order made, each as a reportActivity call with the metadata JSON
// and then the request JSON.
TEST_F(Reporter, ReportsMadeBeforeThePageLoadsRunInOrderAsCallsOfItsReportFunction)
{
    VEZActivityReporter& reporter = VEZActivityReporter::sharedInstance();
    EXPECT_EQ(VEZCoreController::controllerURLString(),
              "http://127.0.0.1:9/vads/static/sdk/native/controller.html");
    ASSERT_TRUE(reporter.reportWithAdUnitID("u", QVariantMap{{"k", "v"}}));
    ASSERT_TRUE(reporter.reportWithRequest(VEZActivityRequest::requestWithAdUnitID("w", "p", std::nullopt)));
    std::shared_ptr<VODJSContainer> container = reporter.controller().container();
    // Two queued expressions prove neither report reached the page early.
    EXPECT_EQ(container->pendingExpressionCount(), 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return container->isRemotePageLoaded(); }));
    platform::FakeWebView* page = fakes.last();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->loadedURLs(), QList<QUrl>{QUrl(VEZCoreController::controllerURLString())});
    const std::optional<QString> metadata = VEZCoreMetadata().JSONStringValue();
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(page->evaluatedScripts(),
              (QStringList{"dudidi.contentads.vez.reportActivity(" + *metadata +
                               R"(,{"ad_unit_id":"u","custom_parameters":{"k":"v"}}))",
                           "dudidi.contentads.vez.reportActivity(" + *metadata +
                               R"(,{"ad_unit_id":"w","publisher_provided":{"id":"p"}}))"}));
}

TEST_F(Reporter, AReportWithNoJSONFormIsRefusedAndSaysSo)
{
    VEZActivityReporter& reporter = VEZActivityReporter::sharedInstance();
    // A date in the custom parameters makes the report refused: false is returned, the publisher
    // log says why, nothing is queued and the page never evaluates anything.
    EXPECT_FALSE(reporter.reportWithAdUnitID("u", QVariantMap{{"when", QDateTime::currentDateTimeUtc()}}));
    EXPECT_TRUE(log->has("Activity report not sent: its custom parameters cannot be written as JSON."));
    std::shared_ptr<VODJSContainer> container = reporter.controller().container();
    EXPECT_EQ(container->pendingExpressionCount(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return container->isRemotePageLoaded(); }));
    EXPECT_TRUE(fakes.last()->evaluatedScripts().isEmpty()) << "nothing of it reaches the page";
}

// Resetting the shared controller destroys its page, which the QPointer sees as null, and the next
// sharedInstance gives a different container.
TEST_F(Reporter, AResetControllerLetsGoOfItsPage)
{
    std::shared_ptr<VODJSContainer> container = VEZCoreController::sharedInstance().container();
    ASSERT_TRUE(testsupport::waitUntil([&] { return container->isRemotePageLoaded(); }));
    QPointer<platform::FakeWebView> page = fakes.last();
    VEZCoreController::resetSharedInstance();
    EXPECT_TRUE(page.isNull());
    EXPECT_NE(VEZCoreController::sharedInstance().container(), container);
}

} // namespace
