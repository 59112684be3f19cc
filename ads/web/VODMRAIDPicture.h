#pragma once
#include "platform/foundation/URLConnection.h"
#include "platform/ui/AlertView.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

class VODMRAIDPicture;

// Told how a picture a rich-media ad asked to store ended.
class VODMRAIDPictureDelegate {
public:
    virtual ~VODMRAIDPictureDelegate() = default;
    virtual void MRAIDPictureDidStorePictureWithURL(VODMRAIDPicture& /*picture*/, const QUrl& /*url*/) {}
    virtual void MRAIDPictureFailedToStorePictureWithURL(VODMRAIDPicture& /*picture*/, const QUrl& /*url*/,
                                                         const QString& /*message*/)
    {
    }
};

// A picture an ad wants in the user's photo album: the user is asked
// first; "Save" downloads it and stores it as a PNG.
class VODMRAIDPicture : public QObject,
                        public platform::AlertViewDelegate,
                        private platform::URLConnectionDelegate {
    Q_OBJECT
public:
    static inline const QString kPermissionTitle = QStringLiteral("Permission");
    static inline const QString kPermissionMessage =
        QStringLiteral("The ad is requesting to save an image in your photo album.");
    // The most bytes a picture may have.
    static constexpr qint64 kMaximumPictureBytes = 10 * 1024 * 1024;

    explicit VODMRAIDPicture(const QUrl& url, QObject* parent = nullptr);
    ~VODMRAIDPicture() override;

    // Shows the permission alert.
    void storeInPhotoAlbum();
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int buttonIndex) override;
    // Nothing without a URL or once a download started. Only http and https.
    void downloadImageWithURL(const QUrl& url);
    // Stores the image; false with the reason when it could not.
    bool storeImage(const QImage& image, QString* why);

    bool downloadStarted() const { return downloadStarted_; }
    VODMRAIDPictureDelegate* delegate() const { return delegate_; }
    void setDelegate(VODMRAIDPictureDelegate* delegate) { delegate_ = delegate; }
    QUrl pictureURL() const { return pictureURL_; }
    void setPictureURL(const QUrl& url) { pictureURL_ = url; }
    platform::AlertView* alertView() const { return alert_.data(); }
    // Where the last stored picture went.
    QString storedPath() const { return storedPath_; }

private:
    std::optional<platform::URLRequest> connectionWillSendRequest(platform::URLConnection&,
                                                                  const platform::URLRequest& request,
                                                                  const platform::URLResponse*) override;
    void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response) override;
    void connectionDidReceiveData(platform::URLConnection&, const QByteArray& data) override;
    void connectionDidFinishLoading(platform::URLConnection&) override;
    void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override;
    void fail(const QString& reason);
    void finish();

    bool downloadStarted_ = false;
    VODMRAIDPictureDelegate* delegate_ = nullptr;
    QUrl pictureURL_;
    QPointer<platform::AlertView> alert_;
    std::unique_ptr<platform::URLConnection> connection_;
    QByteArray data_;
    int status_ = 0;
    bool done_ = false;
    QString storedPath_;
};
