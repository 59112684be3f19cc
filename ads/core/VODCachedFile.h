#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/URLConnection.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class VODCachedFile;

// Told how a cached file's download went.
class VODCachedFileDelegate {
public:
    virtual ~VODCachedFileDelegate() = default;
    // Nothing to follow the redirect; an error stops the download.
    virtual std::optional<platform::Error> cachedFileShouldRedirectToURL(VODCachedFile&, const QUrl&)
    {
        return std::nullopt;
    }
    virtual void cachedFileDownloadDidEnd(VODCachedFile&) {}
    virtual void cachedFileDownloadDidFail(VODCachedFile&, const std::optional<platform::Error>&) {}
};

// "EEE, dd MMM yyyy HH:mm:ss GMT" (en_US_POSIX) and back.
QString VODHTTPDateString(const QDateTime& date);
std::optional<QDateTime> VODDateFromHTTPDateString(const QString& text);

// One URL downloaded into the caches folder and revalidated with a
// conditional request (If-Modified-Since). Only http and https URLs are
// fetched. Used on the main thread.
class VODCachedFile : public platform::URLConnectionDelegate {
public:
    explicit VODCachedFile(const QUrl& url = QUrl());
    ~VODCachedFile() override;
    VODCachedFile(const VODCachedFile&) = delete;
    VODCachedFile& operator=(const VODCachedFile&) = delete;

    // Not owned; a delegate that goes away first must clear itself.
    VODCachedFileDelegate* delegate() const { return delegate_; }
    void setDelegate(VODCachedFileDelegate* d) { delegate_ = d; }
    QUrl sourceURL() const { return sourceURL_; }
    void setSourceURL(const QUrl& u) { sourceURL_ = u; }
    quint32 cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(quint32 p) { cachePolicy_ = p; }
    QString filePath();
    void setFilePath(const QString& p) { filePath_ = p; }
    QUrl HTTPDestinationURL() const { return HTTPDestinationURL_; }
    int HTTPStatusCode() const { return HTTPStatusCode_; }
    QVariantMap HTTPHeaders() const { return HTTPHeaders_; }
    bool isFetching() const { return connection_ != nullptr; }

    QByteArray contentAsData();
    QString contentAsString();
    QImage contentAsImage();
    bool fileExists();
    // The file's modification time in the HTTP date form; null when none.
    QString fileModificationDate();

    void validate();
    void validateWithCacheBuster();
    void validateWithDelegate(VODCachedFileDelegate* delegate, const QUrl& url);
    void cancel();
    void invalidate();
    void clear();
    QString description();

    static std::optional<QVariantMap> headersForResponse(const platform::URLResponse& response);
    void saveHeadersFromResponse(const platform::URLResponse& response);

    // The folder name the host's files go into (never leaves the caches
    // folder).
    static QString cacheFolderNameForHost(const QString& host);

    // URLConnectionDelegate
    std::optional<platform::URLRequest> connectionWillSendRequest(platform::URLConnection&,
                                                                  const platform::URLRequest& request,
                                                                  const platform::URLResponse* redirect) override;
    void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse&) override;
    void connectionDidReceiveData(platform::URLConnection&, const QByteArray&) override;
    void connectionDidFinishLoading(platform::URLConnection&) override;
    void connectionDidFailWithError(platform::URLConnection&, const platform::Error&) override;

private:
    void beginFetchWithCacheBuster(bool cacheBuster);
    void cleanUpConnection();
    void saveReceivedData();
    void reportFailure(const std::optional<platform::Error>& error);

    VODCachedFileDelegate* delegate_ = nullptr;
    QUrl sourceURL_;
    quint32 cachePolicy_ = 0;
    QString filePath_;
    QUrl HTTPDestinationURL_;
    int HTTPStatusCode_ = 0;
    QVariantMap HTTPHeaders_;
    std::unique_ptr<platform::URLConnection> connection_;
    QByteArray receivedData_;
    QString receivedModificationDate_;
    // Cleared when the object goes; checked after every delegate call.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
