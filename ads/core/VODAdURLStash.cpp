/*
 * Keeps a process-wide map, guarded by one mutex, from a page URL's canonical text to a weak
 * pointer to the view that loaded the page. Each entry point canonicalizes the URL first, so
 * different spellings of the same page share one key. Both creating and reading the weak pointer
 * happen on the main thread, while the map itself is touched from any thread under the lock.
 */
#include "ads/core/VODAdURLStash.h"

#include "platform/foundation/Dispatch.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace {
struct Stash {
    QMutex lock;
    QHash<QString, QPointer<QObject>> views;
};

Stash& stash()
{
    // A function-local static, so the map and its lock are created on first use.
    static Stash s;
    return s;
}

QString keyFor(const QUrl& canonical) { return canonical.toString(QUrl::FullyEncoded); }
} // namespace

QUrl VODAdURLStash::canonicalURLForURL(const QUrl& url)
{
    if (url.isEmpty())
        return QUrl();
    // A URL that already names a port, or that has no host, is filed as given.
    if (url.port() != -1 || url.host().isEmpty())
        return url;
    QString text = url.toString(QUrl::FullyEncoded);
    const QString host = url.host(QUrl::FullyEncoded);
    text.replace(host, host + QStringLiteral(":80"));
    const qsizetype hash = text.lastIndexOf(QLatin1Char('#'));
    if (hash >= 0)
        text.truncate(hash);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text, QUrl::StrictMode);
}

void VODAdURLStash::add(const QUrl& url, QObject* view)
{
    const QUrl canonical = canonicalURLForURL(url);
    if (canonical.isEmpty() || !canonical.isValid())
        return;
    // The weak reference is made where the view lives.
    QPointer<QObject> weak;
    platform::runSynchronouslyOnMainThread([&] { weak = view; });
    QMutexLocker locker(&stash().lock);
    // insert replaces any view already stored under the same key.
    stash().views.insert(keyFor(canonical), weak);
}

void VODAdURLStash::remove(const QUrl& url)
{
    const QUrl canonical = canonicalURLForURL(url);
    if (canonical.isEmpty())
        return;
    QMutexLocker locker(&stash().lock);
    stash().views.remove(keyFor(canonical));
}

QPointer<QObject> VODAdURLStash::viewForURL(const QUrl& url)
{
    const QUrl canonical = canonicalURLForURL(url);
    if (canonical.isEmpty())
        return nullptr;
    QPointer<QObject> found;
    {
        QMutexLocker locker(&stash().lock);
        found = stash().views.value(keyFor(canonical));
    }
    // Views are destroyed on the main thread; only there is the weak
    // reference read without racing the destruction.
    QPointer<QObject> resolved;
    // Reading data() on the main thread yields null for a view that has already been destroyed.
    platform::runSynchronouslyOnMainThread([&] { resolved = found.data(); });
    return resolved;
}

bool VODAdURLStash::hasStashedURLs()
{
    QMutexLocker locker(&stash().lock);
    return !stash().views.isEmpty();
}

void VODAdURLStash::removeAll()
{
    QMutexLocker locker(&stash().lock);
    stash().views.clear();
}
