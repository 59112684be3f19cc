#pragma once
#include "ads/web/VODVMSGHandler.h"

// The page's general messages: tracking pings, console lines, touches,
// vibration, which URLs the device can open, and closing a full-screen ad.
class VODDefaultVMSGHandler : public VODVMSGHandler {
    Q_OBJECT
public:
    static ActionSelectors actionSelectorDictionary();
    explicit VODDefaultVMSGHandler(QObject* parent = nullptr);

    // The value's integer value when it has one, else the default.
    static qint64 integerForKey(const QString& key, const QVariantMap& dictionary, qint64 defaultValue);

    Q_INVOKABLE void didReceiveTrackHTTPNotification(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveLogNotification(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveTouchNotification(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveVibrateNotification(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveCanOpenURLsNotification(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveCloseNotification(const QVariantMap& arguments);
};
