#pragma once
#include "platform/web/EngineInterface.h"
#include "platform/web/WebView.h"

#include <QList>

#include <memory>

namespace platform {

// The web view over the web engine module, which the first one loads (see
// WebEngineModule). Every page runs in the engine's default (off-the-record)
// profile. Without the engine every load fails.
class EngineWebView : public WebView, private engine::PageClient {
    Q_OBJECT
public:
    explicit EngineWebView(const QRectF& frame = QRectF(), QWidget* parent = nullptr);
    ~EngineWebView() override;

    void loadHTML(const QString& html, const QUrl& baseURL) override;
    void load(const QUrl& url) override;
    void loadWithReferrer(const QUrl& url, const QUrl& referrer) override;
    void stopLoading() override;
    void reload() override;
    void goBack() override;
    void goForward() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    bool isLoading() const override { return loading_; }
    void evaluate(const QString& script) override;
    void evaluate(const QString& script, QObject* receiver, ScriptCallback callback) override;
    QString title() const override;
    QWidget* inputTarget() override;
    void setMediaPlaybackRequiresUserAction(bool on) override;
    // Off: the page cannot be scrolled (now and in every later page).
    void setScrollEnabled(bool on) override;

    // The engine's navigation kind as a WebViewNavigationType: a load asked
    // by code and a redirect are "other", as no person asked for them.
    static int mapNavigationType(engine::Navigation type);

protected:
    void resizeEvent(QResizeEvent* e) override;
    // The page is laid out in points: a CSS pixel is a point of the screen.
    void pointScaleChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // engine::PageClient
    bool acceptNavigation(const QUrl& url, engine::Navigation type, bool isMainFrame) override;
    void newWindowRequested(const QUrl& url) override;
    void loadingChanged(const engine::LoadEvent& event) override;
    void renderProcessGone() override;
    bool interceptsRequests() const override { return requestInterceptor() != nullptr || !referrer_.isEmpty(); }
    void interceptRequest(engine::Interception& request) override;

    void watchForInput(QObject* object);
    void failSoon(const Error& error);
    // Asks the page until its document is complete, then reports the load
    // finished (unless another load began meanwhile).
    void watchForDocumentComplete(int generation);
    static constexpr int kDocumentCompletePollMs = 50;
    // A load asked of a view without an engine.
    void failWithoutEngine(const QUrl& url);
    QMap<QString, QString> requestHeaders() const;

    std::unique_ptr<engine::Page> page_;
    bool loading_ = false;
    // Counts the loads started, so a late answer about an older one is
    // ignored.
    int loadGeneration_ = 0;
    // loadHTML's own navigation (a data: address) reaches the delegate as
    // the base URL.
    bool htmlPending_ = false;
    QUrl htmlBaseURL_;
    // The "Referer" of the main-frame requests of the current load.
    QUrl referrer_;
    // A new-window link the delegate allowed loads here without asking again.
    QUrl preApproved_;
    // Main-frame navigations the delegate refused: the engine still reports
    // them as a load that starts and stops, which is not the page's.
    QList<QUrl> refused_;
    // A refused navigation's start was reported and its end not yet: a load
    // begun meanwhile goes on under that start and reports none of its own.
    bool refusedStarted_ = false;
};

} // namespace platform
