#pragma once
#include "ads/web/VODVMSGHandler.h"

#include <QPointer>

class VODOpener;

// The page's click messages, carried out by the opener it shares with its
// web view delegate.
class VODOpenerVMSGHandler : public VODVMSGHandler {
    Q_OBJECT
public:
    static ActionSelectors actionSelectorDictionary();
    // Sub-actions of "open", by the parameter "a".
    static ActionSelectors subActionSelectorDictionary();
    explicit VODOpenerVMSGHandler(VODOpener* opener, QObject* parent = nullptr);

    VODOpener* opener() const;

    // Readers of the message parameters: the URL in "u"; the orientation
    // code in "o" ("p" 2, "l" 3, else 1); "custom_close" equal to "1".
    static QUrl URLFromParams(const QVariantMap& parameters);
    static int orientationFromParams(const QVariantMap& parameters);
    static bool shouldUseCustomClose(const QVariantMap& parameters);

    Q_INVOKABLE void didReceiveClickNotification(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveOpenNotification(const QVariantMap& arguments);
    Q_INVOKABLE void fetchInAppStore(const QVariantMap& arguments);
    Q_INVOKABLE void actionOpenInAppStore(const QVariantMap& arguments);
    Q_INVOKABLE void actionOpenInAppPurchase(const QVariantMap& arguments);
    Q_INVOKABLE void actionOpenBrowser(const QVariantMap& arguments);
    Q_INVOKABLE void actionOpenWebApp(const QVariantMap& arguments);
    Q_INVOKABLE void actionExpand(const QVariantMap& arguments);
    Q_INVOKABLE void actionOpenApp(const QVariantMap& arguments);

private:
    QPointer<VODOpener> opener_;
};
