#pragma once
#include <QStringList>
#include <QUrl>

#include <functional>

namespace platform {

// Opens URLs in the desktop's handler, only for an allow-list of schemes.
// The desktop handler lives above this layer: the app installs it.
class UrlOpener {
public:
    static QStringList allowedSchemes();
    static bool canOpenURL(const QUrl& url);
    // False when the scheme is not allowed or nothing could open it.
    static bool openURL(const QUrl& url);
    // The desktop's handler (for example QDesktopServices::openUrl); none
    // installed means nothing can open a URL.
    static void setDesktopOpener(std::function<bool(const QUrl&)> opener);
    // Tests: replace the desktop with a recorder (nullptr restores it).
    static void setHandler(std::function<bool(const QUrl&)> handler);
};

} // namespace platform
