/*
 * Takes one picture from the user's consent to the photo album. storeInPhotoAlbum shows a single
 * alert, and button index 1 starts downloadImageWithURL. The connection callbacks then gather the
 * body under a size cap and check for a 2xx status, and the decoded image is stored. Failure and
 * success end in fail or finish, which set done_ so that later callbacks are ignored, drop the
 * buffer and tell the delegate last.
 */
#include "ads/web/VODMRAIDPicture.h"

#include "ads/core/VODMacros.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/PhotoAlbum.h"

#include <QImage>

namespace {
bool isWebURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
} // namespace

VODMRAIDPicture::VODMRAIDPicture(const QUrl& url, QObject* parent) : QObject(parent), pictureURL_(url) {}

VODMRAIDPicture::~VODMRAIDPicture()
{
    if (connection_)
        connection_->cancel();
    if (alert_)
        alert_->deleteLater();
}

void VODMRAIDPicture::storeInPhotoAlbum()
{
    // While an alert is still alive, a second call shows nothing; once that alert is deleted the
    // pointer clears and a new one can be shown.
    if (alert_)
        return;
    alert_ = new platform::AlertView(kPermissionTitle, kPermissionMessage, this, QStringLiteral("Cancel"),
                                     {QStringLiteral("Save")});
    alert_->show();
}

void VODMRAIDPicture::alertViewClickedButtonAtIndex(platform::AlertView&, int buttonIndex)
{
    // Only index 1 downloads, and it uses the stored URL, which setPictureURL can change until
    // then.
    if (buttonIndex == 1)
        downloadImageWithURL(pictureURL_);
}

void VODMRAIDPicture::downloadImageWithURL(const QUrl& url)
{
    if (url.isEmpty() || downloadStarted_)
        return;
    // This is set before the scheme check, so a refused URL also counts as started and later calls
    // do nothing.
    downloadStarted_ = true;
    if (!isWebURL(url)) {
        // Checked again here: only pictures on the web are fetched.
        QPointer<VODMRAIDPicture> self(this);
        // The failure is reported on a later main-loop turn, after this call has returned; the
        // guard drops it if the picture was deleted meanwhile.
        platform::DispatchQueue::main().async([self] {
            if (self)
                self->fail(QStringLiteral("only http and https pictures are stored"));
        });
        return;
    }
    platform::URLRequest request(url);
    request.timeoutInterval = 60;
    connection_.reset(new platform::URLConnection(request, this));
    connection_->start();
}

std::optional<platform::URLRequest> VODMRAIDPicture::connectionWillSendRequest(platform::URLConnection&,
                                                                               const platform::URLRequest& request,
                                                                               const platform::URLResponse*)
{
    if (!isWebURL(request.url))
        return std::nullopt;
    return request;
}

void VODMRAIDPicture::connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response)
{
    status_ = response.statusCode;
    // Each response starts the body afresh, so bytes from an earlier response are not kept.
    data_.clear();
}

void VODMRAIDPicture::connectionDidReceiveData(platform::URLConnection&, const QByteArray& data)
{
    if (done_)
        return;
    // The check comes before appending: with 10 MiB minus 100 bytes held, a 200-byte chunk goes
    // over the cap, the connection is cancelled and the picture fails.
    if (data_.size() + data.size() > kMaximumPictureBytes) {
        connection_->cancel();
        fail(QStringLiteral("the picture is larger than %1 bytes").arg(kMaximumPictureBytes));
        return;
    }
    data_ += data;
}

void VODMRAIDPicture::connectionDidFinishLoading(platform::URLConnection&)
{
    if (done_)
        return;
    // status_ stays 0 when no response came, and 0 also fails here.
    if (status_ < 200 || status_ >= 300) {
        fail(platform::URLResponse::localizedStringForStatusCode(status_));
        return;
    }
    QImage image;
    if (data_.isEmpty() || !image.loadFromData(data_) || image.isNull()) {
        fail(QStringLiteral("the data is no image"));
        return;
    }
    QString why;
    if (!storeImage(image, &why)) {
        fail(why);
        return;
    }
    finish();
}

void VODMRAIDPicture::connectionDidFailWithError(platform::URLConnection&, const platform::Error& error)
{
    if (!done_)
        fail(error.localizedDescription());
}

bool VODMRAIDPicture::storeImage(const QImage& image, QString* why)
{
    platform::Error error;
    storedPath_ = platform::PhotoAlbum::saveImage(image, &error);
    if (storedPath_.isEmpty() && why)
        *why = error.localizedDescription();
    return !storedPath_.isEmpty();
}

void VODMRAIDPicture::fail(const QString& reason)
{
    done_ = true;
    data_.clear();
    const QString message =
        QStringLiteral("Failed to load %1. Error: %2").arg(pictureURL_.toString(QUrl::RemoveUserInfo), reason);
    VODMacros::pubLog(message);
    if (delegate_)
        delegate_->MRAIDPictureFailedToStorePictureWithURL(*this, pictureURL_, message);
}

void VODMRAIDPicture::finish()
{
    done_ = true;
    data_.clear();
    if (delegate_)
        delegate_->MRAIDPictureDidStorePictureWithURL(*this, pictureURL_);
}
