#pragma once
// What the web view layer and the web engine module (platform/web/engine,
// loaded on first use) say to each other. Only Qt and standard types cross:
// the module links Qt WebEngine and nothing of this project, so it carries no
// second copy of any of the project's state.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QWidget;

namespace platform::engine {

// Raised whenever a type or a virtual below changes: a module of another
// version is refused instead of being called wrongly.
constexpr int InterfaceVersion = 4;

// The name of the module's entry point: extern "C" Engine* (void).
inline constexpr const char* EntryPoint = "platform_web_engine";

// The engine's navigation kinds, by name (the web view maps them to its own).
enum class Navigation { LinkClicked, Typed, FormSubmitted, BackForward, Reload, Redirect, Other };

enum class LoadStatus { Started, Succeeded, Stopped, Failed };
// Where a failure comes from; HttpStatus: the server answered 400 or up.
enum class ErrorDomain { None, Internal, Connection, Certificate, Http, Ftp, Dns, HttpStatus, Other };

struct LoadEvent {
    QUrl url;
    LoadStatus status = LoadStatus::Started;
    ErrorDomain domain = ErrorDomain::None;
    int errorCode = 0; // the engine's code, or the HTTP status in HttpStatus
    QString errorString;
};

// Answers one intercepted request later; the first call counts, and one
// dropped unanswered fails the request.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void reply(const QByteArray& mimeType, const QByteArray& data) = 0;
    virtual void fail() = 0;
};

// One request of a page before it is sent, and what to do with it.
struct Interception {
    QUrl url;
    QUrl firstPartyUrl;
    bool isMainFrame = false;
    // How the main-frame request came about (Other for subresources).
    Navigation navigation = Navigation::Other;
    // Set by the client: the request's "Referer" (a URL).
    QByteArray referer;
    enum Action { Leave, Block, Redirect, Respond };
    Action action = Leave;
    QUrl redirectTarget;
    std::function<void(std::shared_ptr<Responder>)> respond;
};

// The web view behind a page: everything the engine reports, on the main
// thread. The page never outlives its client.
class PageClient {
public:
    virtual ~PageClient() = default;
    virtual bool acceptNavigation(const QUrl& url, Navigation type, bool isMainFrame) = 0;
    // A link or script wants a new window to open at url.
    virtual void newWindowRequested(const QUrl& url) = 0;
    virtual void loadingChanged(const LoadEvent& event) = 0;
    // The page's renderer ended abnormally.
    virtual void renderProcessGone() = 0;
    virtual bool interceptsRequests() const = 0;
    virtual void interceptRequest(Interception& request) = 0;
};

// One page and the widget that shows it. Deleting it deletes both.
class Page {
public:
    virtual ~Page() = default;
    virtual QWidget* widget() = 0;
    // Where input for the page goes (changes once the page renders).
    virtual QWidget* inputTarget() = 0;
    virtual void setHtml(const QString& html, const QUrl& baseUrl) = 0;
    virtual void load(const QUrl& url) = 0;
    enum Action { Stop, Reload, Back, Forward };
    virtual void trigger(Action action) = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    // In the page's main world; the result comes later (never for a page
    // that is gone).
    virtual void runJavaScript(const QString& script, std::function<void(const QVariant&)> callback) = 0;
    virtual void setPlaybackRequiresUserGesture(bool on) = 0;
    // Off: this page and every later page of it hide their overflow.
    virtual void setScrollEnabled(bool on) = 0;
    // Widget pixels per CSS pixel, for this page and every later page of it
    // (kept within the engine's range, 0.25 to 5).
    virtual void setZoomFactor(double factor) = 0;
    virtual QString userAgent() const = 0;
    // The current document's title (empty when it has none).
    virtual QString title() const = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual int interfaceVersion() const = 0;
    // Schemes whose navigations pages send as messages: they never load, and
    // every navigation to them is offered to the client. The engine takes
    // schemes only until its first page; false for any it could not take.
    virtual bool registerSchemes(const QStringList& schemes) = 0;
    virtual void setUserAgent(const QString& userAgent) = 0;
    virtual std::unique_ptr<Page> createPage(PageClient* client, QWidget* parent) = 0;
};

using EntryFunction = Engine* (*)();

} // namespace platform::engine
