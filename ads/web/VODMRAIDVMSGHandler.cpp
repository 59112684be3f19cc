/*
 * Handles the "mraid" message a rich-media page sends. The base handler is given this one action
 * name, and didReceiveMRAIDNotification then picks the sub-action named by the parameter "a" from
 * a second table. Resize and calendar requests go to the opener. A picture request creates a
 * VODMRAIDPicture parented to this handler, which is kept by its URL text until it tells its
 * delegate how it ended; that report removes it.
 */
#include "ads/web/VODMRAIDVMSGHandler.h"

#include "ads/web/VODMRAIDResizeProperties.h"
#include "ads/web/VODOpener.h"

VODVMSGHandler::ActionSelectors VODMRAIDVMSGHandler::actionSelectorDictionary()
{
    static const ActionSelectors table{{QStringLiteral("mraid"), "didReceiveMRAIDNotification"}};
    return table;
}

VODVMSGHandler::ActionSelectors VODMRAIDVMSGHandler::subActionSelectorDictionary()
{
    static const ActionSelectors table{
        {QStringLiteral("resize"), "actionResize"},
        {QStringLiteral("storePicture"), "actionStorePicture"},
        {QStringLiteral("createCalendarEvent"), "actionCreateCalendarEvent"},
    };
    return table;
}

VODMRAIDVMSGHandler::VODMRAIDVMSGHandler(VODOpener* opener, QObject* parent)
    : VODVMSGHandler(actionSelectorDictionary(), parent), opener_(opener)
{
}

VODMRAIDVMSGHandler::~VODMRAIDVMSGHandler()
{
    // Pictures still waiting are detached first, so none of them calls back into a handler that is
    // going away.
    for (const QPointer<VODMRAIDPicture>& picture : std::as_const(pendingPictureDownloads_)) {
        if (picture) {
            picture->setDelegate(nullptr);
            picture->deleteLater();
        }
    }
}

VODOpener* VODMRAIDVMSGHandler::opener() const { return opener_.data(); }

void VODMRAIDVMSGHandler::setOpener(VODOpener* opener) { opener_ = opener; }

void VODMRAIDVMSGHandler::didReceiveMRAIDNotification(const QVariantMap& arguments)
{
    const QString action = parametersFromArguments(arguments).value(QStringLiteral("a")).toString();
    performAction(subActionSelectorDictionary(), action, arguments);
}

void VODMRAIDVMSGHandler::actionResize(const QVariantMap& arguments)
{
    if (!opener_)
        return;
    const auto properties = VODMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(parametersFromArguments(arguments));
    // Without all six resize keys the opener is still called, with a zero size and a zero offset.
    opener_->openWebAppWithSize(properties ? properties->size() : QSizeF(0, 0),
                                properties ? properties->offset() : QPointF(0, 0));
}

void VODMRAIDVMSGHandler::actionStorePicture(const QVariantMap& arguments)
{
    const QString text = parametersFromArguments(arguments).value(QStringLiteral("iurl")).toString();
    // Strict parsing turns text with stray characters, such as a bare percent sign, into an
    // invalid URL, which is refused below.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Only pictures on the web: never a local file or a page's own data.
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    const QString key = url.toString();
    // A URL already waiting for the user or for its download is not asked for twice.
    if (pendingPictureDownloads_.contains(key))
        return;
    // Asking the user is an action like any other the ad opens: not before
    // a touch when the ad is under auto-click protection.
    if (opener_ && !opener_->shouldPerformOpenAction())
        return;
    auto* picture = new VODMRAIDPicture(url, this);
    pendingPictureDownloads_.insert(key, picture);
    picture->setDelegate(this);
    picture->storeInPhotoAlbum();
}

void VODMRAIDVMSGHandler::actionCreateCalendarEvent(const QVariantMap& arguments)
{
    if (opener_)
        opener_->openCalendarWithDictionary(parametersFromArguments(arguments));
}

void VODMRAIDVMSGHandler::removePicture(const QUrl& url)
{
    // The key matches the stored one, because a picture reports its pictureURL_, the URL it was
    // made with, and this handler never changes it.
    const QPointer<VODMRAIDPicture> picture = pendingPictureDownloads_.take(url.toString());
    // It may be in the middle of its own callback.
    if (picture) {
        picture->setDelegate(nullptr);
        picture->deleteLater();
    }
}

// Success and failure end the same way: the picture leaves the table.
void VODMRAIDVMSGHandler::MRAIDPictureDidStorePictureWithURL(VODMRAIDPicture&, const QUrl& url) { removePicture(url); }

void VODMRAIDVMSGHandler::MRAIDPictureFailedToStorePictureWithURL(VODMRAIDPicture&, const QUrl& url, const QString&)
{
    removePicture(url);
}
