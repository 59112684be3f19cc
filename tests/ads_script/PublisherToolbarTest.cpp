// The publisher toolbar over scripted web views, its script downloaded from
// a loopback server: the script calls, each message of its page, the stored
// sign-in (owner-only, never in the user defaults), and which pages it
// listens to.
#include "ads/web/VODOpener.h"
#include "ads/web/VODPublisherToolbarController.h"
#include "ads/web/VODPublisherToolbarCredentials.h"

#include "tests/ads_clicks/ClicksSupport.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/web/FakeWebView.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <sys/stat.h>

namespace {

using platform::FakeWebView;

// argument nullopt means a call with no argument; wrapped true writes the argument as a JSON
// string literal, false inserts it as given.
struct CallCase {
    const char* name;
    std::optional<QString> argument;
    bool wrapped;
    const char* text;
};

class ScriptCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(ScriptCall, IsTheMethodWithItsArgumentAndAStringIsAJSONLiteral)
{
    const CallCase& c = GetParam();
    // A wrapped argument keeps quotes, backslashes and line ends as escaped text, so no part of it
    // can end the string and run as script.
    EXPECT_EQ(VODPublisherToolbarController::javaScriptCall("VURE_f", c.argument, c.wrapped), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    , ScriptCall,
    ::testing::Values(CallCase{"NoArgument", std::nullopt, false, "VURE_f();"},
                      CallCase{"ObjectAsGiven", QString(R"({"a":1})"), false, R"(VURE_f({"a":1});)"},
                      CallCase{"Apostrophe", QString("it's"), true, R"(VURE_f("it's");)"},
                      CallCase{"QuotesBackslashesAndLineEndsStayText", QString("a\"b\\c\n');x('"), true,
                               R"(VURE_f("a\"b\\c\n');x('");)"},
                      CallCase{"EmptyString", QString(""), true, R"(VURE_f("");)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Given to every toolbar and expected back in its initialize and decode calls.
const QString kAdContent = QStringLiteral("<b>ad</b>");
// Served by the loopback route and expected inline in the HTML the toolbar page loads.
const char* kScript = "var toolbar = 'here';";

// A shown root screen, a data directory of the test's own (the keychain
// file and the user defaults), web views the test plays, and the toolbar
// script on a loopback server.
class Toolbar : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shared defaults are reset so a sign-in stored by an earlier test cannot reach this one.
        platform::UserDefaults::resetSharedInstance();
        server.server().Get("/toolbar/sdk-publisher-toolbar.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kScript, "application/javascript");
        });
        // /missing.js and /moved.js serve ToolbarDownload, which expects a 404 and a redirect
        // alike to count as a script that did not come.
        server.server().Get("/missing.js", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server.server().Get("/moved.js", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "/toolbar/sdk-publisher-toolbar.js");
        });
        server.start();
        // Points the toolbar at the good script unless a test calls useScript again before open.
        useScript("/toolbar/sdk-publisher-toolbar.js");
        VODMacros::setLogChecker(log);
    }
    void TearDown() override
    {
        VODMacros::setLogChecker(nullptr);
        // Overrides are cleared so the script URL does not carry into the next test.
        platform::Config::clearOverrides();
        testsupport::flushEvents();
    }
    void useScript(const QString& path)
    {
        platform::Config::setOverride(QStringLiteral("ads.publisher_toolbar_script_url"), server.url(path).toString());
    }
    // A toolbar presented over the root screen, once its page is up.
    VODPublisherToolbarController* open(bool waitForLaunch = true)
    {
        // Created with new and never deleted here: it goes away after Done or a failed download,
        // as goneSoon checks, and other tests end with relinquishScreen.
        auto* toolbar = new VODPublisherToolbarController(kAdContent, QStringLiteral("unit"));
        toolbar->presentFromViewController(screen.root);
        // waitForLaunch waits until VURE_initializeToolbar has been evaluated, meaning the script
        // came and the page is up; a failed download never gets there, so that test passes false.
        if (waitForLaunch)
            EXPECT_TRUE(testsupport::waitUntil([&] { return !initializeCalls(toolbar).isEmpty(); }));
        return toolbar;
    }
    static FakeWebView* pageOf(platform::WebView* view) { return qobject_cast<FakeWebView*>(view); }
    // The objects "VURE_initializeToolbar" was called with.
    static QList<QJsonObject> initializeCalls(VODPublisherToolbarController* toolbar)
    {
        QList<QJsonObject> out;
        const QString prefix = QStringLiteral("VURE_initializeToolbar(");
        // Each matching script looks like VURE_initializeToolbar({...}); so dropping the prefix
        // and the last two characters leaves the JSON object to parse.
        for (const QString& s : pageOf(toolbar->jsWebView())->evaluatedScripts())
            if (s.startsWith(prefix))
                out << QJsonDocument::fromJson(s.mid(prefix.size()).chopped(2).toUtf8()).object();
        return out;
    }
    // The page sends a message; false when it loaded (it never should).
    static bool send(platform::WebView* view, const QString& message, bool mainFrame = true)
    {
        // A link click in the main frame unless told otherwise; a message the toolbar handles must
        // be stopped, so true means it was not loaded. Events are flushed so the message's effects
        // are in place before the test checks.
        const bool loaded = pageOf(view)->navigate(QUrl(message), platform::WebViewNavigationTypeLinkClicked, mainFrame, false);
        testsupport::flushEvents();
        return !loaded;
    }
    static QString signInURL(const testsupport::LoopbackServer& s)
    {
        // Percent-encoded whole so the URL stays one query value of the message.
        return QString::fromUtf8(QUrl::toPercentEncoding(s.url("/signin").toString()));
    }

    testsupport::DataDir dataDir;
    clicks::Screen screen;
    FakeWebView::FactoryScope fakes;
    testsupport::LoopbackServer server;
    std::shared_ptr<clicks::PublisherLog> log = std::make_shared<clicks::PublisherLog>();
};

// The page loads the script inline with no base URL, is told the ad unit and content, and stays
// hidden behind a spinner; the page fills all but the bottom 30 points, where a toolbar holds only
// Done, which closes and deletes the screen.
TEST_F(Toolbar, ItsPageRunsTheScriptAndIsToldTheAdUnitAndContent)
{
    VODPublisherToolbarController* toolbar = open();
    FakeWebView* page = pageOf(toolbar->jsWebView());
    EXPECT_EQ(page->loadedHTML(), QStringLiteral("<html><head><script>%1</script></head><body></body></html>").arg(kScript));
    EXPECT_TRUE(page->loadedBaseURL().isEmpty());
    ASSERT_EQ(initializeCalls(toolbar).size(), 1);
    EXPECT_EQ(initializeCalls(toolbar).first(), (QJsonObject{{"adUnitID", "unit"}, {"adContent", kAdContent}}));
    // Hidden behind the spinner until the script says otherwise.
    EXPECT_TRUE(page->isHidden());
    EXPECT_TRUE(toolbar->spinnyWheel()->isAnimating());
    const QRectF bounds = toolbar->view()->bounds();
    // For bounds of 320 by 480 the page is 0,0,320,450 and the toolbar 0,450,320,30.
    EXPECT_EQ(page->frame(), QRectF(0, 0, bounds.width(), bounds.height() - 30));
    EXPECT_EQ(toolbar->toolbar()->frame(), QRectF(0, bounds.height() - 30, bounds.width(), 30));
    EXPECT_EQ(toolbar->toolbar()->items(), QList<platform::BarButtonItem*>{toolbar->doneButton()});
    EXPECT_EQ(toolbar->doneButton()->accessibilityLabel(), "Done");

    QPointer<VODPublisherToolbarController> gone(toolbar);
    toolbar->doneButton()->trigger();
    EXPECT_EQ(screen.top(), screen.root.data());
    EXPECT_TRUE(clicks::goneSoon(gone));
}

TEST_F(Toolbar, EachMessageOfItsPage)
{
    VODPublisherToolbarController* toolbar = open();
    platform::WebView* page = toolbar->jsWebView();

    // The query items of storeCredentials become the stored map, seen both by the static lookup
    // and by this toolbar's own credentials object.
    EXPECT_TRUE(send(page, "vmsg://toolbar/storeCredentials?token=t1&user=pub"));
    EXPECT_TRUE(VODPublisherToolbarCredentials::hasToolbarCredentials());
    EXPECT_EQ(VODPublisherToolbarCredentials::storedCredentials(), (QVariantMap{{"token", "t1"}, {"user", "pub"}}));
    EXPECT_EQ(toolbar->credentials().credentials(), (QVariantMap{{"token", "t1"}, {"user", "pub"}}));

    EXPECT_TRUE(send(page, "vmsg://toolbar/log?text=hello"));
    // log and unknown messages are still stopped, yet the page stays hidden and the spinner runs.
    EXPECT_TRUE(send(page, "vmsg://toolbar/somethingElse"));
    EXPECT_TRUE(page->isHidden());
    EXPECT_TRUE(toolbar->spinnyWheel()->isAnimating());
    EXPECT_EQ(initializeCalls(toolbar).size(), 1) << "a refused message does not launch the toolbar again";

    // showJavaScriptWebView is what reveals the page and stops the spinner.
    EXPECT_TRUE(send(page, "vmsg://toolbar/showJavaScriptWebView"));
    EXPECT_FALSE(page->isHidden());
    EXPECT_FALSE(toolbar->spinnyWheel()->isAnimating());

    const QUrl signIn = server.url("/signin");
    // loadAuthenticationUri opens a second view at the given URL in the page's frame and hides the
    // script page.
    EXPECT_TRUE(send(page, "vmsg://toolbar/loadAuthenticationUri?authenticationUri=" + signInURL(server)));
    ASSERT_TRUE(toolbar->oauthWebView());
    EXPECT_EQ(pageOf(toolbar->oauthWebView())->loadedURLs(), QList<QUrl>{signIn});
    EXPECT_FALSE(toolbar->oauthWebView()->isHidden());
    EXPECT_TRUE(page->isHidden());
    EXPECT_EQ(toolbar->oauthWebView()->frame(), page->frame());

    EXPECT_TRUE(send(page, "vmsg://toolbar/clearCredentials"));
    EXPECT_FALSE(VODPublisherToolbarCredentials::hasToolbarCredentials());
    EXPECT_FALSE(toolbar->credentials().credentials().has_value());
    toolbar->relinquishScreen();
}

// The sign-in page is checked on each load by its title: Sign in keeps it up, while Success
// code=42 after a reload hides it, brings back the spinner and passes the content and title to
// VURE_decodeImpression.
TEST_F(Toolbar, TheSignInPageCountsOnlyOnceItsTitleSaysSuccess)
{
    VODPublisherToolbarController* toolbar = open();
    ASSERT_TRUE(send(toolbar->jsWebView(), "vmsg://toolbar/loadAuthenticationUri?authenticationUri=" + signInURL(server)));
    FakeWebView* signIn = pageOf(toolbar->oauthWebView());
    signIn->setTitle("Sign in");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !signIn->isLoading() && signIn->url() == server.url("/signin"); }));
    testsupport::flushEvents();
    EXPECT_FALSE(signIn->isHidden()) << "still signing in";

    // Cleared so only the call made after the success title is compared.
    pageOf(toolbar->jsWebView())->clearEvaluatedScripts();
    signIn->setTitle("Success code=42");
    signIn->reload();
    ASSERT_TRUE(testsupport::waitUntil([&] { return signIn->isHidden(); }));
    EXPECT_TRUE(toolbar->spinnyWheel()->isAnimating());
    EXPECT_EQ(pageOf(toolbar->jsWebView())->evaluatedScripts(),
              QStringList{R"(VURE_decodeImpression({"adContent":"<b>ad</b>","authenticationPageTitle":"Success code=42"});)"});
    toolbar->relinquishScreen();
}

// A stored sign-in goes into the next launch under credentials; after clearCredentials it is
// absent, and a stored empty map counts as stored yet is not passed either.
TEST_F(Toolbar, TheStoredSignInGoesToTheNextLaunchUntilClearedAndAnEmptyOneNever)
{
    VODPublisherToolbarCredentials().storeCredentials({{"token", "t1"}});
    VODPublisherToolbarController* first = open();
    EXPECT_EQ(initializeCalls(first).first().value("credentials").toObject(), (QJsonObject{{"token", "t1"}}));
    ASSERT_TRUE(send(first->jsWebView(), "vmsg://toolbar/clearCredentials"));
    first->relinquishScreen();

    VODPublisherToolbarController* second = open();
    EXPECT_FALSE(initializeCalls(second).first().contains("credentials"));
    EXPECT_FALSE(VODPublisherToolbarCredentials::hasToolbarCredentials());
    second->relinquishScreen();

    VODPublisherToolbarCredentials().storeCredentials({});
    EXPECT_TRUE(VODPublisherToolbarCredentials::hasToolbarCredentials()) << "an empty dictionary is still stored";
    VODPublisherToolbarController* third = open();
    EXPECT_FALSE(initializeCalls(third).first().contains("credentials"));
    third->relinquishScreen();
}

TEST_F(Toolbar, TheSignInIsKeptOwnerOnlyInTheKeychainAndAnOldClearCopyMovesThere)
{
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // A sign-in left in the user defaults by older code, which the first lookup below must move.
    defaults.setObject(VODPublisherToolbarCredentials::UserDefaultsKey, QVariantMap{{"token", "old-secret"}});
    defaults.synchronize();
    testsupport::ConsoleCapture console;

    EXPECT_TRUE(VODPublisherToolbarCredentials::hasToolbarCredentials());
    // The first lookup moved the map out of the user defaults and into the keychain.
    EXPECT_FALSE(defaults.objectForKey(VODPublisherToolbarCredentials::UserDefaultsKey).isValid());
    EXPECT_EQ(VODPublisherToolbarCredentials().credentials(), (QVariantMap{{"token", "old-secret"}}));

    VODPublisherToolbarCredentials credentials;
    ASSERT_TRUE(credentials.storeCredentials({{"token", "new-secret"}}));
    // The keychain file store keeps its data in this file under the test's own data directory.
    const QString path = platform::FileKeychainStore::defaultPath();
    ASSERT_TRUE(QFile::exists(path));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // 07777 keeps the permission bits, including setuid, setgid and sticky; 0600 is read and write
    // for the owner only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QByteArray stored;
    // Looked up by service UserDefaultsKey and account KeychainAccount; the value is stored as
    // JSON.
    ASSERT_EQ(platform::KeychainStore::shared().copyMatching(
                  {VODPublisherToolbarCredentials::UserDefaultsKey, VODPublisherToolbarCredentials::KeychainAccount, {}},
                  &stored),
              platform::KeychainStore::Success);
    EXPECT_EQ(QJsonDocument::fromJson(stored).object(), (QJsonObject{{"token", "new-secret"}}));
    defaults.synchronize();
    QFile defaultsFile(defaults.fileName());
    // With no defaults file there is nothing that could leak, so no check.
    if (defaultsFile.open(QIODevice::ReadOnly))
        EXPECT_FALSE(defaultsFile.readAll().contains("secret")) << "nothing of it in the user defaults";

    credentials.clearCredentials();
    EXPECT_FALSE(VODPublisherToolbarCredentials::hasToolbarCredentials());
    // No captured console line may carry the secret values either.
    for (const QString& line : console.lines())
        EXPECT_FALSE(line.contains("secret")) << "logged: " << line.toStdString();
}

// Messages count only from the script page's main frame while it shows its own page; the sign-in
// view, a subframe and a later page are ignored, and a sign-in URI that is not a web page is
// refused and logged.
TEST_F(Toolbar, OnlyTheToolbarsOwnPageSpeaksForIt)
{
    VODPublisherToolbarController* toolbar = open();
    platform::WebView* page = toolbar->jsWebView();
    ASSERT_TRUE(send(page, "vmsg://toolbar/loadAuthenticationUri?authenticationUri=" + signInURL(server)));
    platform::WebView* signIn = toolbar->oauthWebView();
    ASSERT_TRUE(testsupport::waitUntil([&] { return signIn->url() == server.url("/signin"); }));

    // The sign-in page is someone else's, and so is a frame in the toolbar's.
    EXPECT_TRUE(send(signIn, "vmsg://toolbar/storeCredentials?token=forged"));
    // false sends it from a subframe.
    EXPECT_TRUE(send(page, "vmsg://toolbar/storeCredentials?token=framed", false));
    EXPECT_FALSE(VODPublisherToolbarCredentials::hasToolbarCredentials());

    // A sign-in page is a web page, nothing else.
    for (const char* uri : {"javascript:alert(1)", "file:///etc/passwd", "vmsg://toolbar/clearCredentials", "http:relative", ""}) {
        SCOPED_TRACE(uri);
        log->lines.clear();
        ASSERT_TRUE(send(page, "vmsg://toolbar/loadAuthenticationUri?authenticationUri=" +
                                   QString::fromUtf8(QUrl::toPercentEncoding(uri))));
        // Still only the one sign-in URL loaded before the loop.
        EXPECT_EQ(pageOf(signIn)->loadedURLs().size(), 1);
        EXPECT_TRUE(log->has("Publisher toolbar: refused a sign-in page of scheme"));
    }

    // A page the script view went on to show is not the toolbar's either.
    const QUrl elsewhere = server.url("/elsewhere");
    // The script view loads another page, so its later messages are no longer the toolbar's.
    ASSERT_TRUE(pageOf(page)->navigate(elsewhere, platform::WebViewNavigationTypeLinkClicked));
    ASSERT_TRUE(pageOf(page)->finishLoad());
    EXPECT_TRUE(send(page, "vmsg://toolbar/storeCredentials?token=elsewhere"));
    EXPECT_FALSE(VODPublisherToolbarCredentials::hasToolbarCredentials());
    // And no second initialize call is made on that page.
    EXPECT_EQ(initializeCalls(toolbar).size(), 1) << "nor told the sign-in";
    toolbar->relinquishScreen();
}

struct DownloadCase {
    const char* name;
    const char* path;
};

// The Toolbar fixture with one download path per instance.
class ToolbarDownload : public Toolbar, public ::testing::WithParamInterface<DownloadCase> {};

// open(false) since the page never launches; the toolbar is on top at first, then the screen
// returns to the root and the toolbar is deleted.
TEST_P(ToolbarDownload, AScriptThatDoesNotComeClosesTheScreen)
{
    useScript(GetParam().path);
    QPointer<VODPublisherToolbarController> toolbar = open(false);
    ASSERT_EQ(screen.top(), toolbar.data());
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen.top() == screen.root.data(); }));
    EXPECT_TRUE(clicks::goneSoon(toolbar));
}

INSTANTIATE_TEST_SUITE_P(, ToolbarDownload,
                         ::testing::Values(DownloadCase{"Missing", "/missing.js"}, DownloadCase{"Redirected", "/moved.js"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a sheet already presented, VODOpener puts the toolbar up as the root's presented controller
// and on top; an empty QString as ad unit leaves adUnitID null.
TEST_F(Toolbar, TheOpenerPutsItUpForTheSlotsAdUnitAfterWhatIsUp)
{
    auto* opener = new VODOpener(screen.root);
    opener->setViewController(screen.root);
    auto* sheet = new platform::ViewController;
    screen.root->presentViewController(sheet, false);
    opener->openPublisherToolbar(QString(), kAdContent);
    ASSERT_TRUE(testsupport::waitUntil([&] { return qobject_cast<VODPublisherToolbarController*>(screen.top()); }));
    auto* toolbar = qobject_cast<VODPublisherToolbarController*>(screen.top());
    EXPECT_EQ(toolbar->adContent(), kAdContent);
    EXPECT_TRUE(toolbar->adUnitID().isNull()) << "no slot, no ad unit";
    EXPECT_EQ(screen.root->presentedViewController(), toolbar);
    toolbar->relinquishScreen();
}

} // namespace
