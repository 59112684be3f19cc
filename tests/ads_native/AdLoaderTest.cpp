#include "NativeFixture.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODRaZavExtras.h"
#include "ads/core/VODRequestError.h"
#include "ads/mediation/VEZBannerView.h"
#include "ads/mediation/VODAdPreprocessor.h"
#include "ads/mediation/VODAppEventAdLoader.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"
#include "platform/web/FakeWebView.h"

#include <QUrlQuery>

using namespace nativetest;

namespace {

// Records what the completion receives. calls counts every run, so a test can prove the handler
// ran exactly once; the other fields keep the values from the last run.
struct Preprocessed {
    int calls = 0;
    std::optional<QVariantMap> configuration;
    std::shared_ptr<VODSlot> slot;
    std::optional<platform::Error> error;
    VODAdPreprocessor::CompletionHandler handler()
    {
        // The handler captures this, so the record must outlive the preprocessor's completion;
        // each test keeps both in the same scope.
        return [this](const std::optional<QVariantMap>& c, const std::shared_ptr<VODSlot>& s,
                      const std::optional<platform::Error>& e) {
            ++calls;
            configuration = c;
            slot = s;
            error = e;
        };
    }
};

// The start of the script the support page is given: the JSON argument follows it, and a closing
// parenthesis ends the call, so the argument is the text between the two.
const QString kPreprocessCall = QStringLiteral("dudidi.vure.nativeAds.preProcessJsonVmsg(");

class AdLoader : public NativeFixture {
protected:
    void SetUp() override
    {
        NativeFixture::SetUp();
        // Every preprocessor loads its support page from the URL in this user default, so pointing
        // it at the asset server keeps the page local; the 404 row in the failure test overwrites
        // this page.
        server.set("native.html", 200, "<html><body>native support</body></html>", "text/html");
        platform::UserDefaults::standard().setObject("native_ad_support_url", server.url("/page/native.html").toString());
    }

    static platform::FakeWebView* pageOf(VODSlot& slot)
    {
        // Null until the slot holds a fake web view, which is why the waiting helper checks it
        // before reading the scripts.
        return qobject_cast<platform::FakeWebView*>(slot.webView()->webView());
    }
    // The support page's answer, as its script sends it.
    static void answer(VODSlot& slot, const QString& success)
    {
        // The page answers by a link-clicked navigation to this vmsg address, with the result text
        // percent-encoded into the success query item.
        QUrl url("vmsg://native/nativeAdPreProcess");
        QUrlQuery query;
        query.addQueryItem("success", QString::fromUtf8(QUrl::toPercentEncoding(success)));
        url.setQuery(query);
        pageOf(slot)->navigate(url, platform::WebViewNavigationTypeLinkClicked, true, false);
    }
    // Waits until the support page was given the JSON.
    static bool waitForPreprocessCall(VODSlot& slot)
    {
        // Polls until the page exists and one evaluated script starts the preprocess call.
        return testsupport::waitUntil(
            [&] { return pageOf(slot) && !pageOf(slot)->evaluatedScripts().filter(kPreprocessCall).isEmpty(); });
    }
    // A request the loader's own slot answers itself with a native response.
    static std::shared_ptr<VODRequest> nativeResponse(const QString& nativeJSON)
    {
        auto request = VODRequest::request();
        // The registered extras give the slot its response directly: _ad carries the body in
        // ad_html, and the _adHeaders mark it as native JSON, so no ad server is asked.
        request->registerAdNetworkExtras(std::make_shared<VODRaZavExtras>(QVariantMap{
            {"_ad", QVariantMap{{"ad_html", nativeJSON}, {"ad_base_url", "http://ads.example.test/"}}},
            {"_adHeaders", QVariantMap{{"X-Vure-Native", "1"}, {"Content-Type", "application/json"}}}}));
        return request;
    }

    AssetServer server;
    platform::ViewController root;
};

// ------------------------------------------------------------ the loader

TEST_F(AdLoader, OnlyKnownFormatsMakeALoader)
{
    // Format "3" is unknown, so no loader is made and one error line is logged.
    EXPECT_FALSE(VODAdLoader::initWithAdUnitID("unit", &root, {"2", "3"}));
    EXPECT_EQ(log->lines, QStringList{"Error: Invalid ad format requested: \"3\"."});
    // The duplicate "1" is dropped: {"1","2","1"} gives two formats, content and then app install,
    // in order of first appearance.
    std::unique_ptr<VODAdLoader> loader = VODAdLoader::initWithAdUnitID("unit", &root, {"1", "2", "1"});
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->adTypes(),
              (QList<const VODNativeAdFormat*>{&VODNativeContentAd::adFormat(), &VODNativeAppInstallAd::adFormat()}));
    EXPECT_EQ(loader->slot()->adUnitID(), "unit");
    EXPECT_EQ(loader->slot()->adResponseDelegate(), static_cast<VODSlotAdResponseDelegate*>(loader.get()));
    // Still the single line from the refused loader: the duplicate code logs nothing.
    EXPECT_EQ(log->lines.size(), 1);
}

TEST_F(AdLoader, ADelegateMustTakeEveryFormatAsked)
{
    std::unique_ptr<VODAdLoader> both = VODAdLoader::initWithAdUnitID("unit", &root, {"2", "1"});
    AppInstallOnlyDelegate appInstallOnly;
    both->setDelegate(&appInstallOnly);
    // The delegate handles only app install, so it is refused even though no delegate was set
    // before, and the log names the protocol it lacks.
    EXPECT_EQ(both->delegate(), nullptr);
    EXPECT_EQ(log->lines,
              QStringList{"Delegate does not conform to the required protocol, VODNativeContentAdLoaderDelegate."});
    platform::Error error;
    EXPECT_FALSE(VODAdLoader::delegateIsValidForAdClass(&appInstallOnly, VODNativeContentAd::adFormat(), &error));
    EXPECT_EQ(error.domain, kVODPrivateErrorDomain);
    EXPECT_EQ(error.code, 3);

    BothFormatsDelegate delegate;
    both->setDelegate(&delegate);
    EXPECT_EQ(both->delegate(), static_cast<VODAdLoaderDelegate*>(&delegate));
    both->setDelegate(&appInstallOnly); // refused: the old one stays
    EXPECT_EQ(both->delegate(), static_cast<VODAdLoaderDelegate*>(&delegate));
    // Clearing the delegate with null is always accepted.
    both->setDelegate(nullptr);
    EXPECT_EQ(both->delegate(), nullptr);

    std::unique_ptr<VODAdLoader> appInstall = VODAdLoader::initWithAdUnitID("unit", &root, {"2"});
    appInstall->setDelegate(&appInstallOnly);
    EXPECT_EQ(appInstall->delegate(), static_cast<VODAdLoaderDelegate*>(&appInstallOnly));
}

TEST_F(AdLoader, TwoLoadsEndInTwoOutcomes)
{
    std::unique_ptr<VODAdLoader> loader = VODAdLoader::initWithAdUnitID("unit", &root, {"2", "1"});
    BothFormatsDelegate delegate;
    loader->setDelegate(&delegate);
    // Each loadRequest starts its own app-event ad loader, and the second does not cancel the
    // first.
    loader->loadRequest(VODRequest::request());
    loader->loadRequest(VODRequest::request());
    const QList<VODAppEventAdLoader*> running = loader->appEventAdLoaders();
    ASSERT_EQ(running.size(), 2);
    EXPECT_EQ(running[0]->delegate(), static_cast<VODAppEventAdLoaderDelegate*>(loader.get()));
    EXPECT_EQ(loader->adLoaderForAppEventAdLoader(*running[0]), loader.get());

    // The outcomes may come in any order: the second loader gets the content event and the first
    // gets no fill.
    running[1]->adViewDidReceiveAppEvent(*running[1]->loadingBannerView(), "native_ad_content",
                                         json(configuration(contentObject())));
    running[0]->adViewDidFailToReceiveAdWithError(*running[0]->loadingBannerView(),
                                                  VODRequestError::errorWithCode(kVODErrorNoFill));
    ASSERT_TRUE(testsupport::waitUntil([&] { return delegate.reports() == 2; }));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    ASSERT_EQ(delegate.ads.size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<VODNativeContentAd>(delegate.ads[0]));
    ASSERT_EQ(delegate.errors.size(), 1);
    EXPECT_EQ(delegate.errors[0].code, kVODErrorNoFill);
    // A loader is removed from the list once it has reported.
    EXPECT_TRUE(loader->appEventAdLoaders().isEmpty());
}

// ------------------------------------------------------------ the preprocessor

TEST_F(AdLoader, JSONThatDoesNotParseCompletesAtOnceWithTheParseError)
{
    VODAdPreprocessor preprocessor("unit");
    Preprocessed result;
    preprocessor.preprocessNativeAdJSON("{\"ads\": [", result.handler());
    EXPECT_EQ(result.calls, 0); // on the next turn, never inside the call
    testsupport::flushEvents();
    ASSERT_EQ(result.calls, 1);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, "NSCocoaErrorDomain");
    EXPECT_EQ(result.error->code, 3840);
    EXPECT_FALSE(result.configuration);
    // Parsing fails before anything loads, so the slot stays idle and the support page is never
    // fetched.
    EXPECT_EQ(preprocessor.slot()->state(), kVODSlotStateIdle);
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(server.hits("/page/native.html"), 0);
}

TEST_F(AdLoader, TheSupportPageTurnsTheJSONIntoTheConfiguration)
{
    VODAdPreprocessor preprocessor("unit");
    Preprocessed result;
    // The text holds a U+2028 line separator, which a JavaScript string literal cannot carry raw
    // in older engines.
    const QString nativeJSON = "{\"raw\": [1, \"two\"], \"line\": \"a\u2028b\"}";
    preprocessor.preprocessNativeAdJSON(nativeJSON, result.handler());
    VODSlot& slot = *preprocessor.slot();
    ASSERT_TRUE(waitForPreprocessCall(slot));
    EXPECT_EQ(server.hits("/page/native.html"), 1);
    EXPECT_EQ(pageOf(slot)->loadedHTML(), "<html><body>native support</body></html>");
    const QString call = pageOf(slot)->evaluatedScripts().filter(kPreprocessCall).first();
    // The separator must be escaped, yet the argument must still parse back to the same value as
    // the input.
    EXPECT_FALSE(call.contains(QChar(0x2028)));
    // mid skips the call prefix and chopped drops the closing parenthesis, leaving only the JSON
    // argument.
    EXPECT_EQ(QJsonDocument::fromJson(call.mid(kPreprocessCall.size()).chopped(1).toUtf8()).toVariant(),
              QJsonDocument::fromJson(nativeJSON.toUtf8()).toVariant());

    answer(slot, json(configuration(contentObject())));
    ASSERT_TRUE(testsupport::waitUntil([&] { return result.calls > 0; }));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(result.calls, 1);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.configuration, configuration(contentObject()));
    EXPECT_EQ(result.slot, preprocessor.slot());
}

TEST_F(AdLoader, AnAnswerAfterTheFiveSecondTimeOutIsIgnored)
{
    VODAdPreprocessor preprocessor("unit");
    Preprocessed result;
    preprocessor.preprocessNativeAdJSON(json(QVariantMap{{"raw", 1}}), result.handler());
    VODSlot& slot = *preprocessor.slot();
    ASSERT_TRUE(waitForPreprocessCall(slot));
    Timeline timeline;
    // The timeline drives the preprocessor's timer, so its five seconds pass without real waiting.
    timeline.armed(preprocessor.timeoutTimer());
    timeline.advance(4.9);
    testsupport::flushEvents();
    EXPECT_EQ(result.calls, 0);
    timeline.advance(0.1);
    testsupport::flushEvents();
    // At exactly 5.0 s the completion runs with the private time-out error, code 2.
    ASSERT_EQ(result.calls, 1);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, kVODPrivateErrorDomain);
    EXPECT_EQ(result.error->code, 2);
    EXPECT_EQ(result.error->localizedDescription(), "Timed out.");

    // The script's answer at 6 s.
    timeline.advance(1.0);
    // This answer comes after the time-out has completed the call, so it must neither run the
    // completion again nor set a configuration.
    answer(slot, json(configuration(contentObject())));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(result.calls, 1);
    EXPECT_FALSE(result.configuration);
}

TEST_F(AdLoader, APreprocessingFailureIsTheCompletionsError)
{
    struct Row {
        const char* name;
        bool pageMissing;
        QString answer;
        int code;
    };
    // A code of -1 marks the row where the page itself fails; only the error's presence is checked
    // there.
    const Row rows[] = {
        {"an answer that is no object", false, "[1]", kVODErrorReceivedInvalidResponse},
        {"an answer that is no JSON", false, "{", kVODErrorReceivedInvalidResponse},
        {"the page cannot load", true, QString(), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.pageMissing)
            server.set("native.html", 404, "", "text/html");
        VODAdPreprocessor preprocessor("unit");
        Preprocessed result;
        preprocessor.preprocessNativeAdJSON("{}", result.handler());
        if (!row.pageMissing) {
            ASSERT_TRUE(waitForPreprocessCall(*preprocessor.slot()));
            answer(*preprocessor.slot(), row.answer);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return result.calls > 0; }));
        ASSERT_TRUE(testsupport::waitUntilQuiet());
        EXPECT_EQ(result.calls, 1);
        ASSERT_TRUE(result.error);
        if (row.code >= 0) {
            EXPECT_EQ(result.error->domain, kVODErrorDomain);
            EXPECT_EQ(result.error->code, row.code);
        } else {
            // The slot's own error for the page.
            EXPECT_NE(result.error->code, kVODErrorReceivedInvalidResponse) << result.error->description().toStdString();
        }
        // A failed completion carries no slot.
        EXPECT_FALSE(result.slot);
    }
}

TEST_F(AdLoader, TheOwnSlotsNativeResponsesArePreprocessedIntoAds)
{
    struct Row {
        const char* name;
        QStringList formats;
        bool delivered;
    };
    for (const Row& row : {Row{"a format asked for", {"1"}, true}, Row{"a format not asked for", {"2"}, false}}) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<VODAdLoader> loader = VODAdLoader::initWithAdUnitID("unit", &root, row.formats);
        BothFormatsDelegate both;
        AppInstallOnlyDelegate appInstallOnly;
        // A delegate must handle every format asked for, so the app-install-only row needs the
        // narrower delegate.
        if (row.formats == QStringList{"2"})
            loader->setDelegate(&appInstallOnly);
        else
            loader->setDelegate(&both);
        loader->slot()->loadRequest(nativeResponse("{\"native\": true}"));
        // The slot finishes as ad-ready and hands the response's JSON to one preprocessor.
        ASSERT_TRUE(testsupport::waitUntil([&] { return loader->adPreprocessors().size() == 1; }));
        EXPECT_EQ(loader->slot()->state(), kVODSlotStateAdReady);
        VODAdPreprocessor* preprocessor = loader->adPreprocessors()[0];
        EXPECT_EQ(preprocessor->nativeAdJSON(), "{\"native\": true}");
        ASSERT_TRUE(waitForPreprocessCall(*preprocessor->slot()));
        answer(*preprocessor->slot(), json(configuration(contentObject())));
        // In the second row the content configuration matches no format asked for, so the narrower
        // delegate gets an invalid-response error instead of an ad.
        LoaderOutcomes& outcomes = row.delivered ? static_cast<LoaderOutcomes&>(both) : appInstallOnly;
        ASSERT_TRUE(testsupport::waitUntil([&] { return outcomes.reports() > 0; }));
        ASSERT_TRUE(testsupport::waitUntilQuiet());
        EXPECT_EQ(outcomes.reports(), 1);
        if (row.delivered) {
            ASSERT_EQ(outcomes.ads.size(), 1u);
            EXPECT_EQ(outcomes.ads[0]->adUnitID(), "unit");
            EXPECT_NE(outcomes.ads[0]->slot(), nullptr);
        } else {
            ASSERT_EQ(outcomes.errors.size(), 1);
            EXPECT_EQ(outcomes.errors[0].code, kVODErrorReceivedInvalidResponse);
        }
        // Once the outcome is reported, the preprocessor and the native ad are both gone from the
        // loader's lists.
        EXPECT_TRUE(loader->adPreprocessors().isEmpty());
        EXPECT_TRUE(loader->nativeAds().isEmpty());
    }
}

TEST_F(AdLoader, OtherResponsesOfTheOwnSlotAreNotTaken)
{
    std::unique_ptr<VODAdLoader> loader = VODAdLoader::initWithAdUnitID("unit", &root, {"1"});
    BothFormatsDelegate delegate;
    loader->setDelegate(&delegate);
    auto request = VODRequest::request();
    // The response has no native header, so the loader reports an internal error and starts no
    // preprocessor.
    request->registerAdNetworkExtras(std::make_shared<VODRaZavExtras>(
        QVariantMap{{"_ad", QVariantMap{{"ad_html", "<p>html</p>"}, {"ad_base_url", "http://ads.example.test/"}}}}));
    loader->slot()->loadRequest(request);
    ASSERT_TRUE(testsupport::waitUntil([&] { return delegate.reports() > 0; }));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    ASSERT_EQ(delegate.errors.size(), 1);
    EXPECT_EQ(delegate.errors[0].code, kVODErrorInternalError);
    EXPECT_TRUE(loader->adPreprocessors().isEmpty());
}

} // namespace
