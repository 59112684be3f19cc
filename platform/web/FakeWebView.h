#pragma once
#include "platform/web/WebView.h"

#include <QList>
#include <QPair>

#include <functional>

namespace platform {

// A scripted web view for unit tests: it loads nothing, records what it is
// asked to do, and plays the page's part when the test says so. With
// automatic loading on (the default) a load asks the delegate, starts and
// finishes on the next turns of the event loop, like a page that loads at
// once; script callbacks always answer on a later turn.
class FakeWebView : public WebView {
    Q_OBJECT
public:
    explicit FakeWebView(const QRectF& frame = QRectF(), QWidget* parent = nullptr);
    ~FakeWebView() override;

    // Makes WebView::create return fakes; returns the previous factory's
    // absence when the guard goes (tests use it as a scope).
    class FactoryScope {
    public:
        FactoryScope();
        ~FactoryScope();
        FactoryScope(const FactoryScope&) = delete;
        FactoryScope& operator=(const FactoryScope&) = delete;
        // The fakes made while the scope lives, oldest first (null once deleted).
        QList<QPointer<FakeWebView>> created() const;
        FakeWebView* last() const;
    };

    void loadHTML(const QString& html, const QUrl& baseURL) override;
    void load(const QUrl& url) override;
    void loadWithReferrer(const QUrl& url, const QUrl& referrer) override;
    void stopLoading() override;
    void reload() override;
    void goBack() override {}
    void goForward() override {}
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    bool isLoading() const override { return loading_; }
    void evaluate(const QString& script) override;
    void evaluate(const QString& script, QObject* receiver, ScriptCallback callback) override;
    QImage renderImage() override;
    QString title() const override { return title_; }

    // What the view was asked to do.
    QString loadedHTML() const { return html_; }
    QUrl loadedBaseURL() const { return baseURL_; }
    QList<QUrl> loadedURLs() const { return loadedURLs_; }
    // The referrer of each load, in step with loadedURLs (empty for none).
    QList<QUrl> loadedReferrers() const { return loadedReferrers_; }
    QStringList evaluatedScripts() const { return scripts_; }
    void clearEvaluatedScripts() { scripts_.clear(); }
    int stopCount() const { return stops_; }

    // The page's part.
    void setAutomaticLoading(bool on) { automatic_ = on; }
    // Answers of scripts (default: an invalid QVariant, as for no result).
    void setScriptHandler(std::function<QVariant(const QString& script)> handler) { scriptHandler_ = std::move(handler); }
    // A navigation the page makes: asks the delegate; an allowed main-frame
    // navigation becomes the current load (started at once when asked).
    // Returns the delegate's answer.
    bool navigate(const QUrl& url, int navigationType = WebViewNavigationTypeLinkClicked, bool isMainFrame = true,
                  bool start = true);
    // Ends the current load; false when none runs.
    bool finishLoad();
    bool failLoad(const Error& error);
    bool failLoad(int code = ErrorCannotConnectToHost);
    // A touch reaching the page.
    void touch();
    // The page's title from now on.
    void setTitle(const QString& title) { title_ = title; }
    // The image renderImage answers (default: the view's own rendering).
    void setRenderedImage(const QImage& image) { image_ = image; }
    // Passes a request of the page through the interceptor; the request shows
    // what it decided.
    WebInterceptedRequest intercept(const QUrl& url, bool isMainFrameNavigation = false);
    // Runs pending script callbacks now (they otherwise run on a later turn).
    void flushScripts();

private:
    void startAutomaticLoad(const QUrl& requestURL, const QUrl& pageURL);
    QString html_;
    QUrl baseURL_;
    QList<QUrl> loadedURLs_;
    QList<QUrl> loadedReferrers_;
    QStringList scripts_;
    int stops_ = 0;
    bool automatic_ = true;
    bool loading_ = false;
    int loadGeneration_ = 0;
    QImage image_;
    QString title_;
    std::function<QVariant(const QString&)> scriptHandler_;
    struct PendingScript {
        QPointer<QObject> receiver;
        ScriptCallback callback;
        QVariant result;
    };
    QList<PendingScript> pending_;
};

} // namespace platform
