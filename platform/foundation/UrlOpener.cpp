/*
 * Decides whether a URL may be opened and passes it on: canOpenURL needs a valid URL whose
 * lower-cased scheme is in the allow-list, and openURL then prefers the handler from setHandler
 * over the desktop opener. Both callbacks sit in function-local statics, so they exist before
 * first use.
 */
#include "platform/foundation/UrlOpener.h"

namespace platform {
namespace {
std::function<bool(const QUrl&)>& handler()
{
    static std::function<bool(const QUrl&)> h;
    return h;
}
std::function<bool(const QUrl&)>& desktopOpener()
{
    static std::function<bool(const QUrl&)> h;
    return h;
}
} // namespace

QStringList UrlOpener::allowedSchemes()
{
    return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"), QStringLiteral("tel"),
            QStringLiteral("sms")};
}

bool UrlOpener::canOpenURL(const QUrl& url)
{
    return url.isValid() && allowedSchemes().contains(url.scheme().toLower());
}

bool UrlOpener::openURL(const QUrl& url)
{
    if (!canOpenURL(url))
        return false;
    if (handler())
        return handler()(url);
    // With neither callback installed, this returns false.
    return desktopOpener() && desktopOpener()(url);
}

void UrlOpener::setHandler(std::function<bool(const QUrl&)> h) { handler() = std::move(h); }

void UrlOpener::setDesktopOpener(std::function<bool(const QUrl&)> opener) { desktopOpener() = std::move(opener); }

} // namespace platform
