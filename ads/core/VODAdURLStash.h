#pragma once
#include <QObject>
#include <QPointer>
#include <QUrl>

// Which ad view loaded which page, so a request made by that page (known by
// its Referer) leads back to the view. Views are held weakly; a view that
// goes away simply stops being found. Lookups may come from any thread: the
// view is resolved on the main thread.
class VODAdURLStash {
public:
    static void add(const QUrl& url, QObject* view);
    static void remove(const QUrl& url);
    // The view stored for the page, or null. Use it on the main thread only.
    static QPointer<QObject> viewForURL(const QUrl& url);
    static bool hasStashedURLs();
    // The form under which a page is filed: ":80" after the host when the URL
    // names no port, no fragment, no trailing "/".
    static QUrl canonicalURLForURL(const QUrl& url);
    // Forgets every entry (tests).
    static void removeAll();
};
