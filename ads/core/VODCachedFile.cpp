/*
 * Downloads one http or https URL into a file under the caches folder and revalidates it with a
 * conditional request. filePath derives the location from the host and a hash of the URL.
 * beginFetchWithCacheBuster sends the file's modification time as If-Modified-Since, and the
 * connection callbacks collect the body. saveReceivedData writes the body atomically and stamps
 * the file with the server's Last-Modified time, so the next request can be answered with 304,
 * which is reported as success without touching the file. alive_ lets a callback notice that a
 * delegate deleted this object.
 */
#include "ads/core/VODCachedFile.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "ads/core/VODDevice.h"
#include "ads/mediation/VODMNSURLConnectionFactory.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Day and month names come from the English locale used with this format, so the text does not
// follow the system language; the zone text is added or stripped separately.
const QString kHTTPDateFormat = QStringLiteral("ddd, dd MMM yyyy HH:mm:ss");

bool isHTTPURL(const QUrl& url)
{
    // The scheme is compared case-insensitively, so "HTTPS" also qualifies.
    const QString s = url.scheme().toLower();
    return s == QLatin1String("http") || s == QLatin1String("https");
}

// A stable 32-bit hash (FNV-1a) of the URL text names the file.
quint32 urlHash(const QString& text)
{
    // Hashes the UTF-8 bytes, each widened through quint8 so bytes above 0x7F are not
    // sign-extended; the result is printed in hex without padding, giving names of one to eight
    // digits.
    quint32 h = 2166136261u;
    for (char c : text.toUtf8()) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return h;
}

} // namespace

QString VODHTTPDateString(const QDateTime& date)
{
    // Converting to UTC first means a time in any zone yields the GMT wall-clock text.
    static const QLocale posix(QLocale::English, QLocale::UnitedStates);
    return posix.toString(date.toUTC(), kHTTPDateFormat) + QStringLiteral(" GMT");
}

std::optional<QDateTime> VODDateFromHTTPDateString(const QString& text)
{
    static const QLocale posix(QLocale::English, QLocale::UnitedStates);
    // Only a GMT or UTC suffix is stripped; any other zone text stays and makes the parse fail,
    // giving nullopt.
    QString t = text.trimmed();
    if (t.endsWith(QLatin1String(" GMT")) || t.endsWith(QLatin1String(" UTC")))
        t.chop(4);
    QDateTime d = posix.toDateTime(t, kHTTPDateFormat);
    if (!d.isValid())
        return std::nullopt;
    // setTimeZone keeps the parsed date and time fields and marks them as UTC, so the result
    // round-trips with VODHTTPDateString.
    d.setTimeZone(QTimeZone::utc());
    return d;
}

// The destination starts as the source URL and changes only when a request is sent.
VODCachedFile::VODCachedFile(const QUrl& url) : sourceURL_(url), HTTPDestinationURL_(url) {}

VODCachedFile::~VODCachedFile()
{
    *alive_ = false;
    // The delegate is cleared before teardown so no report reaches it during destruction.
    delegate_ = nullptr;
    cleanUpConnection();
}

// Each character outside letters, digits, '.', '-', '_' and '@' becomes '_', so "a:b" gives "a_b".
QString VODCachedFile::cacheFolderNameForHost(const QString& host)
{
    QString name;
    for (QChar c : host) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') || c == QLatin1Char('-')
            || c == QLatin1Char('_') || c == QLatin1Char('@');
        name += ok ? c : QLatin1Char('_');
    }
    // "", "." and ".." would name the caches folder or its parent.
    if (name.isEmpty() || name.count(QLatin1Char('.')) == name.size())
        name = QStringLiteral("_") + QString(name).replace(QLatin1Char('.'), QLatin1Char('_'));
    // For the guard above, ".." has two dots in two characters and becomes "_" + "__" = "___"; an
    // empty host becomes "_".
    return name;
}

QString VODCachedFile::filePath()
{
    if (filePath_.isEmpty()) {
        const QString caches = platform::Paths::cachesDirectory();
        // Without a caches folder the empty path is returned uncached, so a later call retries;
        // every reader treats empty as no file.
        if (caches.isEmpty())
            return filePath_;
        // URLs without a host share one "@local" folder.
        const QString host = sourceURL_.host().isEmpty() ? QStringLiteral("@local") : sourceURL_.host();
        // Layout is caches folder, sanitised host folder, then the hex hash of the fully encoded
        // URL.
        filePath_ = caches + QLatin1Char('/') + cacheFolderNameForHost(host) + QLatin1Char('/')
            + QString::number(urlHash(sourceURL_.toString(QUrl::FullyEncoded)), 16);
    }
    return filePath_;
}

bool VODCachedFile::fileExists()
{
    const QString p = filePath();
    return !p.isEmpty() && QFileInfo(p).isFile();
}

QString VODCachedFile::fileModificationDate()
{
    const QString p = filePath();
    struct stat st{};
    // A null string when there is no path or stat fails, e.g. before the first download.
    if (p.isEmpty() || ::stat(QFile::encodeName(p).constData(), &st) != 0)
        return QString();
    // Seconds-resolution mtime, which saveReceivedData set from Last-Modified when the server sent
    // one.
    return VODHTTPDateString(QDateTime::fromSecsSinceEpoch(st.st_mtime, QTimeZone::utc()));
}

QByteArray VODCachedFile::contentAsData()
{
    QFile f(filePath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QString VODCachedFile::contentAsString()
{
    QFile f(filePath());
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray data = f.readAll();
    QString s = QString::fromUtf8(data);
    // Invalid UTF-8 is replaced while decoding, so re-encoding then differs from the bytes and
    // null is returned.
    if (s.toUtf8() != data)
        return QString(); // not UTF-8
    // An empty file gives "" rather than null, keeping null for unreadable or non-UTF-8 content.
    return s.isNull() ? QString("") : s;
}

QImage VODCachedFile::contentAsImage()
{
    QImage image;
    if (!image.loadFromData(contentAsData()))
        return QImage();
    if (sourceURL_.fileName().contains(QLatin1String("@2x")))
        image.setDevicePixelRatio(2.0);
    return image;
}

void VODCachedFile::validate()
{
    // A no-op while a fetch runs, so repeated calls never start a second connection.
    if (!connection_)
        beginFetchWithCacheBuster(false);
}

void VODCachedFile::validateWithCacheBuster()
{
    if (!connection_)
        beginFetchWithCacheBuster(true);
}

void VODCachedFile::validateWithDelegate(VODCachedFileDelegate* delegate, const QUrl& url)
{
    // The old URL's file is deleted before clear forgets sourceURL_ and filePath_; reversed, the
    // old file would remain.
    invalidate();
    clear();
    sourceURL_ = url;
    HTTPDestinationURL_ = url;
    delegate_ = delegate;
    validate();
}

void VODCachedFile::cancel()
{
    // Stops the fetch without any delegate report; the cached file stays.
    cleanUpConnection();
}

void VODCachedFile::invalidate()
{
    cleanUpConnection();
    const QString p = filePath();
    // Deleting the file also drops its modification time, so the next validate sends no
    // If-Modified-Since and downloads in full.
    if (!p.isEmpty())
        QFile::remove(p);
}

void VODCachedFile::clear()
{
    cleanUpConnection();
    sourceURL_ = QUrl();
    filePath_.clear();
    HTTPDestinationURL_ = QUrl();
    HTTPHeaders_.clear();
}

QString VODCachedFile::description()
{
    return QStringLiteral("<VODCachedFile: %1> HTTP code: %2\n\turl: %3\n\tfile: %4")
        .arg(QString::number(quintptr(this), 16))
        .arg(HTTPStatusCode_)
        .arg(sourceURL_.toString(), filePath());
}

std::optional<QVariantMap> VODCachedFile::headersForResponse(const platform::URLResponse& response)
{
    if (!response.isHTTP)
        return std::nullopt;
    return response.allHeaderFields;
}

void VODCachedFile::saveHeadersFromResponse(const platform::URLResponse& response)
{
    HTTPHeaders_ = headersForResponse(response).value_or(QVariantMap());
}

void VODCachedFile::reportFailure(const std::optional<platform::Error>& error)
{
    // A nullopt error stands for a failure without details, such as an unexpected status or no
    // connection.
    if (delegate_)
        delegate_->cachedFileDownloadDidFail(*this, error);
}

void VODCachedFile::beginFetchWithCacheBuster(bool cacheBuster)
{
    QUrl url = sourceURL_;
    // Checked before any request is built, so this failure is reported synchronously from
    // validate.
    if (!isHTTPURL(url)) {
        // Only web resources are cached; local files and other schemes
        // are refused.
        reportFailure(vod_errorWithCode(3, vod_localizedDescriptionForErrorCode(3)));
        return;
    }
    if (cacheBuster) {
        // Seconds rounded by "%.0f": 12.6 s gives "13" as the "unique" value; if appending fails
        // the plain URL is used.
        const double now = double(platform::Clock::shared().now().toMSecsSinceEpoch()) / 1000.0;
        url = vod_appendQueryValue(url, QString::asprintf("%.0f", now), QStringLiteral("unique")).value_or(url);
        // Stored in cachePolicy_, so later fetches by this object also bypass the local cache.
        cachePolicy_ = platform::URLRequest::ReloadIgnoringLocalCacheData;
    }
    platform::URLRequest request(url);
    request.cachePolicy = cachePolicy_;
    request.HTTPShouldHandleCookies = true;
    const QString agent = VODDevice::currentDevice().userAgentString();
    if (!agent.isEmpty())
        request.setValueForHTTPHeaderField(agent.toUtf8(), "User-Agent");
    // Present only once a file exists, which lets the server answer 304.
    const QString modified = fileModificationDate();
    if (!modified.isEmpty())
        request.setValueForHTTPHeaderField(modified.toLatin1(), "If-Modified-Since");

    connection_ = VODMNSURLConnectionFactory::sharedFactory().connectionWithRequest(request, this, false);
    if (!connection_) {
        // Reported with no error; connection_ stays null, so validate may start again.
        reportFailure(std::nullopt);
        return;
    }
    receivedData_.clear();
    connection_->start();
}

void VODCachedFile::cleanUpConnection()
{
    if (connection_) {
        // Cancelled so no further callbacks arrive, then handed to deleteLater instead of deleted,
        // because this may run inside one of the connection's own callbacks; isFetching turns
        // false at once.
        connection_->cancel();
        // Possibly called from inside the connection's own report.
        connection_.release()->deleteLater();
    }
    receivedData_.clear();
    receivedModificationDate_.clear();
}

std::optional<platform::URLRequest> VODCachedFile::connectionWillSendRequest(platform::URLConnection&,
                                                                             const platform::URLRequest& request,
                                                                             const platform::URLResponse* redirect)
{
    // Overwritten on every hop, so after redirects it holds the last URL requested.
    HTTPDestinationURL_ = request.url;
    if (redirect) {
        saveHeadersFromResponse(*redirect);
        std::optional<platform::Error> refusal;
        std::weak_ptr<bool> alive = alive_;
        if (delegate_)
            refusal = delegate_->cachedFileShouldRedirectToURL(*this, request.url);
        // The delegate may have deleted this object; then no member is touched and the redirect is
        // not followed.
        if (alive.expired())
            return std::nullopt;
        if (refusal) {
            // The connection is stopped before the refusal is reported.
            cleanUpConnection();
            reportFailure(refusal);
            return std::nullopt;
        }
    }
    return request;
}

void VODCachedFile::connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response)
{
    // Non-HTTP responses skip the status check and go on to collect data.
    if (response.isHTTP) {
        HTTPStatusCode_ = response.statusCode;
        saveHeadersFromResponse(response);
        if (HTTPStatusCode_ == 200) {
            // An absent header leaves this empty, and the file then keeps its write time.
            receivedModificationDate_ = response.valueForHeader(QStringLiteral("Last-Modified"));
        } else if (HTTPStatusCode_ == 304) {
            // 304 means the file is current: the connection stops and success is reported without
            // touching the file.
            cleanUpConnection();
            if (delegate_)
                delegate_->cachedFileDownloadDidEnd(*this);
            return;
        } else {
            cleanUpConnection();
            // Any other status, e.g. 404, fails with no error attached.
            reportFailure(std::nullopt);
            return;
        }
    }
    // Only the body after the last response is kept.
    receivedData_.clear();
}

void VODCachedFile::connectionDidReceiveData(platform::URLConnection&, const QByteArray& data)
{
    receivedData_.append(data);
}

void VODCachedFile::connectionDidFinishLoading(platform::URLConnection&)
{
    saveReceivedData();
}

void VODCachedFile::connectionDidFailWithError(platform::URLConnection&, const platform::Error& error)
{
    cleanUpConnection();
    reportFailure(error);
}

void VODCachedFile::saveReceivedData()
{
    const QString path = filePath();
    // Copied because cleanUpConnection clears the buffers they come from.
    const QByteArray data = receivedData_;
    const QString modified = receivedModificationDate_;
    cleanUpConnection();

    QString failure;
    // Creates the host folder on first use; no path and an uncreatable folder both count as
    // unwritable.
    if (path.isEmpty() || !platform::Paths::ensureDirectory(QFileInfo(path).absolutePath())) {
        failure = QStringLiteral("The caches folder cannot be written.");
    } else {
        QString error;
        // Written atomically, so a reader never sees a partial file; the writer's error text
        // becomes the description.
        if (!platform::writeFileAtomically(path, data, &error))
            failure = error;
    }
    if (!failure.isNull()) {
        reportFailure(platform::Error(QStringLiteral("NSCocoaErrorDomain"), 513,
                                      {{platform::Error::LocalizedDescriptionKey, failure},
                                       {platform::Error::FilePathKey, path}}));
        return;
    }
    // The server's time goes on the file so the next request can ask
    // whether anything newer exists.
    if (std::optional<QDateTime> date = VODDateFromHTTPDateString(modified)) {
        utimbuf times{};
        // Both access and modification times are set; with Last-Modified missing or unparseable
        // the write time stays.
        times.actime = times.modtime = time_t(date->toSecsSinceEpoch());
        ::utime(QFile::encodeName(path).constData(), &times);
    }
    if (delegate_)
        delegate_->cachedFileDownloadDidEnd(*this);
}
