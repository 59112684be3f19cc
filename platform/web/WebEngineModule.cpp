#include "platform/web/WebEngineModule.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/Log.h"
#include "platform/web/WebView.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>

namespace platform {

namespace {

QtMessageHandler g_previousHandler = nullptr;

// Qt WebEngine's load-time hook warns that it was loaded without a shared
// OpenGL context. That is deliberate: the context costs every process tens
// of megabytes and eight threads at start-up, and pages render without it.
void dropSharedContextWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Qt WebEngine seems to be initialized from a plugin")))
        return;
    g_previousHandler(type, context, message);
}

QLoggingCategory::CategoryFilter g_previousFilter = nullptr;

// Qt WebEngine 6.4 describes its OpenGL set-up at info level when it starts,
// reading the global shared OpenGL context without checking that there is
// one: without one (as here) that description crashes the process. Measured:
// with the info level off, pages load, render and run scripts.
void quietEngineContextLog(QLoggingCategory* category)
{
    g_previousFilter(category);
    if (qstrcmp(category->categoryName(), "qt.webenginecontext") == 0)
        category->setEnabled(QtInfoMsg, false);
}

bool isInside(const QString& path, const QString& directory)
{
    const QString dir = QDir::cleanPath(directory);
    const QString p = QDir::cleanPath(path);
    return p == dir || p.startsWith(dir + QLatin1Char('/'));
}

} // namespace

void WebEngineModule::prepareEnvironment()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const char* f : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                          "--disable-backgrounding-occluded-windows"}) {
        if (!flags.contains(f))
            flags += (flags.isEmpty() ? "" : " ") + QByteArray(f);
    }
    if (flags != qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // The engine sets this one itself as it starts. Already set, that
    // setting adds no variable and changes no value, so it moves nothing
    // that another thread's read could be walking through.
    if (qgetenv("force_s3tc_enable") != "true")
        qputenv("force_s3tc_enable", "true");
}

WebEngineModule& WebEngineModule::shared()
{
    return *sharedInstanceMadeBy([] { return new WebEngineModule; });
}

QStringList WebEngineModule::candidatePaths()
{
    const QString configured = Config::value(QStringLiteral("web_engine_module"), QString());
    if (!configured.isEmpty())
        return {configured};
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList paths{QDir::cleanPath(programDir + QStringLiteral("/" PLATFORM_WEB_ENGINE_RELATIVE_DIR "/" PLATFORM_WEB_ENGINE_FILE))};
    if (isInside(programDir, QStringLiteral(PLATFORM_WEB_BUILD_ROOT)))
        paths << QStringLiteral(PLATFORM_WEB_ENGINE_BUILD_PATH);
    return paths;
}

engine::Engine* WebEngineModule::load()
{
    if (attempted_)
        return engine_;
    attempted_ = true;
    QStringList problems;
    for (const QString& path : candidatePaths()) {
        if (!QFileInfo::exists(path)) {
            problems << QStringLiteral("%1: no such file").arg(path);
            continue;
        }
        if (!g_previousFilter) {
            // The filter runs for every category as it is installed, so the
            // one it chains to must be known first.
            g_previousFilter = QLoggingCategory::installFilter(nullptr);
            QLoggingCategory::installFilter(quietEngineContextLog);
        }
        QLibrary library(path);
        // Never unloaded: the engine's threads and pages live until the end.
        library.setLoadHints(QLibrary::PreventUnloadHint | QLibrary::ResolveAllSymbolsHint);
        g_previousHandler = qInstallMessageHandler(dropSharedContextWarning);
        const bool ok = library.load();
        qInstallMessageHandler(g_previousHandler);
        if (!ok) {
            problems << library.errorString();
            continue;
        }
        const auto entry = reinterpret_cast<engine::EntryFunction>(library.resolve(engine::EntryPoint));
        engine::Engine* e = entry ? entry() : nullptr;
        if (!e || e->interfaceVersion() != engine::InterfaceVersion) {
            problems << QStringLiteral("%1: not a web engine module of this version").arg(path);
            continue;
        }
        if (!e->registerSchemes(WebView::customSchemes()))
            consoleLog(QStringLiteral("Web engine: schemes registered after its first page are not message schemes"));
        e->setUserAgent(WebView::defaultUserAgent());
        engine_ = e;
        return engine_;
    }
    error_ = QStringLiteral("The web engine could not be loaded (%1).").arg(problems.join(QStringLiteral("; ")));
    consoleLog(error_);
    return nullptr;
}

} // namespace platform
