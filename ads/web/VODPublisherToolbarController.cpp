/*
 * Drives the publisher toolbar screen. On the first appearance it lays out a spinner, a Done
 * toolbar and the hidden script view, then validates the cached toolbar script. When the download
 * ends, the script is wrapped in an HTML page and loaded, and the page's finished load sends the
 * initialising call. The page's messages arrive as notification URLs, which are blocked and
 * handled on a later main-queue turn. They can open a sign-in view, reveal the script view, or
 * store and clear the sign-in; a sign-in page whose title starts with "Success" is hidden and its
 * title passed back to the script.
 */
#include "ads/web/VODPublisherToolbarController.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODMacros.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Color.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// isToolbarPage counts the script view's page as the toolbar page only while it reports this
// address.
const QUrl kToolbarPageURL(QStringLiteral("about:blank"));

} // namespace

QUrl VODPublisherToolbarController::toolbarScriptURL()
{
    // The setting, when present, takes the place of the built-in address.
    return QUrl(platform::Config::value(QStringLiteral("ads.publisher_toolbar_script_url"),
                                        QStringLiteral("https://toolbar.dudidi.com/toolbar/sdk-publisher-toolbar.js")));
}

QString VODPublisherToolbarController::javaScriptCall(const QString& method, const std::optional<QString>& argument,
                                                      bool wrappedAsString)
{
    // Example: method "f" with the argument a"b wrapped gives f("a\"b");. Unwrapped, the argument
    // is pasted in as JavaScript source, and with no argument the call is f();.
    QString text = method + QLatin1Char('(');
    if (argument) {
        if (wrappedAsString) {
            // A string literal only a JSON writer makes safe: quotes,
            // backslashes and line ends inside stay text.
            const QString array = QString::fromUtf8(QJsonDocument(QJsonArray{*argument}).toJson(QJsonDocument::Compact));
            // mid(1, size - 2) strips the array's brackets and leaves the one string literal.
            text += array.mid(1, array.size() - 2);
        } else {
            text += *argument;
        }
    }
    return text + QStringLiteral(");");
}

VODPublisherToolbarController::VODPublisherToolbarController(const QString& adContent, const QString& adUnitID,
                                                             QObject* parent)
    : VODViewController(parent),
      adContent_(adContent),
      adUnitID_(adUnitID),
      helperJS_(std::make_unique<VODCachedFile>(toolbarScriptURL())),
      jsWebView_(platform::WebView::create()),
      spinnyWheel_(new platform::ActivityIndicatorView(platform::ActivityIndicatorView::StyleGray))
{
    // The controller hears the download's redirect, end and failure.
    helperJS_->setDelegate(this);
}

VODPublisherToolbarController::~VODPublisherToolbarController()
{
    // The delegate is cleared before the cancellation so that no report from it reaches this
    // object while it is being destroyed.
    helperJS_->setDelegate(nullptr);
    helperJS_->cancel();
    // The pages report to this controller until they are gone.
    for (platform::WebView* view : {jsWebView_.data(), oauthWebView_.data()}) {
        if (view) {
            view->setDelegate(nullptr);
            delete view;
        }
    }
    delete spinnyWheel_.data();
}

void VODPublisherToolbarController::configureWebView(platform::WebView* webView)
{
    const QRectF bounds = view()->bounds();
    // The web views fill the view above the toolbar strip of kToolbarHeight. They start hidden
    // until a message or a sign-in shows them.
    webView->setFrame(QRectF(0, 0, bounds.width(), bounds.height() - kToolbarHeight));
    webView->setHidden(true);
    webView->setDelegate(this);
    view()->addSubview(webView);
}

void VODPublisherToolbarController::viewWillAppear(bool animated)
{
    VODViewController::viewWillAppear(animated);
    // Layout and the script load happen on the first appearance only.
    if (configured_)
        return;
    configured_ = true;
    platform::View* v = view();
    const QRectF bounds = v->bounds();
    if (jsWebView_)
        configureWebView(jsWebView_);

    constexpr double kSpinnerSize = 20;
    // Centres a 20-point spinner; for example, in a 320 by 480 view its origin is (150, 230).
    spinnyWheel_->setFrame(QRectF((bounds.width() - kSpinnerSize) / 2, (bounds.height() - kSpinnerSize) / 2,
                                  kSpinnerSize, kSpinnerSize));
    v->setBackgroundColor(platform::Color::whiteColor());
    v->addSubview(spinnyWheel_);
    spinnyWheel_->startAnimating();

    toolbar_ = new platform::Toolbar(QRectF(0, bounds.height() - kToolbarHeight, bounds.width(), kToolbarHeight));
    toolbar_->setTintColor(platform::Color::black());
    // Done gives up the screen.
    doneButton_ = new platform::BarButtonItem(platform::BarButtonItem::SystemItemDone, [this] { relinquishScreen(); }, this);
    doneButton_->setStyle(platform::BarButtonItem::StyleDone);
    doneButton_->setAccessibilityLabel(QStringLiteral("Done"));
    toolbar_->setItems({doneButton_.data()});
    v->addSubview(toolbar_);

    // The script is requested only after the script view is in place, because the download's end
    // loads into that view.
    loadJavaScript();
}

void VODPublisherToolbarController::loadJavaScript() { helperJS_->validate(); }

std::optional<platform::Error> VODPublisherToolbarController::cachedFileShouldRedirectToURL(VODCachedFile&, const QUrl&)
{
    // Every redirect of the script download is refused, with error code 3.
    return vod_errorWithCode(3, QStringLiteral("The toolbar script may not be redirected."));
}

void VODPublisherToolbarController::cachedFileDownloadDidEnd(VODCachedFile& file)
{
    if (!jsWebView_)
        return;
    // Marks the page as pending, so that webViewDidFinishLoad launches the toolbar once, for this
    // load.
    toolbarPageLoading_ = true;
    // The downloaded script is placed inline in an otherwise empty page that has no base URL.
    jsWebView_->loadHTML(QStringLiteral("<html><head><script>") + file.contentAsString() +
                             QStringLiteral("</script></head><body></body></html>"),
                         QUrl());
}

void VODPublisherToolbarController::cachedFileDownloadDidFail(VODCachedFile&, const std::optional<platform::Error>&)
{
    // Not inside the download's own report: the screen may go away.
    QPointer<VODPublisherToolbarController> self(this);
    // The close is deferred to the main queue and dropped if the controller is gone by then.
    platform::DispatchQueue::main().async([self] {
        if (self)
            self->relinquishScreen();
    });
}

bool VODPublisherToolbarController::isToolbarPage(const platform::WebView* webView) const
{
    return webView && webView == jsWebView_ && webView->url() == kToolbarPageURL;
}

bool VODPublisherToolbarController::webViewShouldStartLoadWithRequest(platform::WebView* webView,
                                                                      const platform::WebRequest& request, int)
{
    // Ordinary navigation in either view goes ahead; only notification URLs are intercepted.
    if (!VODNotification::isNotificationURL(request.url))
        return true;
    // Messages never load. Only the toolbar's own page speaks for it: the
    // sign-in page, and whatever else a page shows, is someone else's.
    if (!request.isMainFrame || !isToolbarPage(webView))
        return false;
    if (const std::optional<VODNotification> message = VODNotification::initWithNotificationURL(request.url)) {
        // Acted on once the engine's decision is made.
        QPointer<VODPublisherToolbarController> self(this);
        // The message is copied into the deferred task. A notification URL that does not parse is
        // blocked and nothing else happens.
        const VODNotification m = *message;
        platform::DispatchQueue::main().async([self, m] {
            if (self)
                self->handleMessage(m);
        });
    }
    return false;
}

void VODPublisherToolbarController::handleMessage(const VODNotification& message)
{
    const QString name = message.name();
    if (name == QLatin1String("loadAuthenticationUri")) {
        // A missing "authenticationUri" gives an empty string, which loadAuthenticationUri refuses
        // because its host is empty.
        loadAuthenticationUri(message.parameters().value(QStringLiteral("authenticationUri")).toString());
    } else if (name == QLatin1String("showJavaScriptWebView")) {
        // The script asks to be shown: the spinner stops and the script view appears.
        spinnyWheel_->stopAnimating();
        if (jsWebView_)
            jsWebView_->setHidden(false);
    } else if (name == QLatin1String("clearCredentials")) {
        credentials_.clearCredentials();
    } else if (name == QLatin1String("storeCredentials")) {
        // All of the message's parameters are stored as the sign-in.
        credentials_.storeCredentials(message.parameters());
    }
    // "log" and anything else: nothing.
}

void VODPublisherToolbarController::loadAuthenticationUri(const QString& uriString)
{
    const QUrl url(uriString);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // The scheme alone: the rest may carry the sign-in's secrets.
        VODMacros::pubLog(QStringLiteral("Publisher toolbar: refused a sign-in page of scheme \"%1\".")
                              .arg(platform::logExcerpt(url.scheme(), 20)));
        return;
    }
    // The sign-in view is made on first use and reused after that.
    if (!oauthWebView_) {
        oauthWebView_ = platform::WebView::create();
        configureWebView(oauthWebView_);
    }
    if (jsWebView_)
        jsWebView_->setHidden(true);
    oauthWebView_->setHidden(false);
    oauthWebView_->load(url);
}

void VODPublisherToolbarController::webViewDidFinishLoad(platform::WebView* webView)
{
    if (webView == jsWebView_) {
        // Once per toolbar page: a page the script view shows afterwards is
        // not told the sign-in.
        if (toolbarPageLoading_ && isToolbarPage(webView)) {
            toolbarPageLoading_ = false;
            launchToolbar();
        }
        return;
    }
    // Finished loads in any other view are ignored.
    if (webView != oauthWebView_)
        return;
    const QString title = webView->title();
    // Only a sign-in page whose title starts with "Success" ends the sign-in; earlier pages of the
    // flow stay on screen.
    if (!title.startsWith(QLatin1String("Success")))
        return;
    oauthWebView_->setHidden(true);
    spinnyWheel_->startAnimating();
    // The spinner runs while the script decodes the title.
    decodeImpression(title);
}

void VODPublisherToolbarController::launchToolbar()
{
    QVariantMap object;
    // Null strings are left out of the object instead of being sent as empty values.
    if (!adUnitID_.isNull())
        object.insert(QStringLiteral("adUnitID"), adUnitID_);
    const std::optional<QVariantMap> stored = credentials_.credentials();
    // An empty stored dictionary is not sent.
    if (stored && !stored->isEmpty())
        object.insert(QStringLiteral("credentials"), *stored);
    if (!adContent_.isNull())
        object.insert(QStringLiteral("adContent"), adContent_);
    // The JSON text is passed unwrapped, so the script receives an object literal and not a
    // string.
    callJavaScriptMethod(QStringLiteral("VURE_initializeToolbar"), VODMacros::dictionaryToJSONString(object), false);
}

void VODPublisherToolbarController::decodeImpression(const QString& authenticationPageTitle)
{
    QVariantMap object;
    if (!adContent_.isNull())
        object.insert(QStringLiteral("adContent"), adContent_);
    object.insert(QStringLiteral("authenticationPageTitle"), authenticationPageTitle);
    callJavaScriptMethod(QStringLiteral("VURE_decodeImpression"), VODMacros::dictionaryToJSONString(object), false);
}

void VODPublisherToolbarController::callJavaScriptMethod(const QString& method, const std::optional<QString>& argument,
                                                         bool wrappedAsString)
{
    // Without the script view, the call is dropped.
    if (jsWebView_)
        jsWebView_->evaluate(javaScriptCall(method, argument, wrappedAsString));
}
