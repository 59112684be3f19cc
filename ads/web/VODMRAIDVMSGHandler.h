#pragma once
#include "ads/web/VODMRAIDPicture.h"
#include "ads/web/VODVMSGHandler.h"

#include <QMap>
#include <QPointer>

class VODOpener;

// The services rich-media ads ask for through "mraid": resize, store a
// picture, create a calendar event (the sub-action in "a").
class VODMRAIDVMSGHandler : public VODVMSGHandler, public VODMRAIDPictureDelegate {
    Q_OBJECT
public:
    static ActionSelectors actionSelectorDictionary();
    static ActionSelectors subActionSelectorDictionary();
    explicit VODMRAIDVMSGHandler(VODOpener* opener, QObject* parent = nullptr);
    ~VODMRAIDVMSGHandler() override;

    VODOpener* opener() const;
    void setOpener(VODOpener* opener);
    // Pictures waiting for the user or their download, by URL text.
    QMap<QString, QPointer<VODMRAIDPicture>> pendingPictureDownloads() const { return pendingPictureDownloads_; }

    Q_INVOKABLE void didReceiveMRAIDNotification(const QVariantMap& arguments);
    Q_INVOKABLE void actionResize(const QVariantMap& arguments);
    Q_INVOKABLE void actionStorePicture(const QVariantMap& arguments);
    Q_INVOKABLE void actionCreateCalendarEvent(const QVariantMap& arguments);

    void MRAIDPictureDidStorePictureWithURL(VODMRAIDPicture& picture, const QUrl& url) override;
    void MRAIDPictureFailedToStorePictureWithURL(VODMRAIDPicture& picture, const QUrl& url,
                                                 const QString& message) override;

private:
    void removePicture(const QUrl& url);

    QPointer<VODOpener> opener_;
    QMap<QString, QPointer<VODMRAIDPicture>> pendingPictureDownloads_;
};
