#pragma once
#include "ads/web/VODVMSGHandler.h"

class VODWebAppViewController;

// Messages that change a full-screen ad's screen: its close button and,
// before it is shown, its transparent background.
class VODWebAppVMSGHandler : public VODVMSGHandler {
    Q_OBJECT
public:
    static ActionSelectors actionSelectorDictionary();
    explicit VODWebAppVMSGHandler(QObject* parent = nullptr);

    Q_INVOKABLE void configureCustomCloseButtonWithArguments(const QVariantMap& arguments);
    Q_INVOKABLE void updateInterstitialPropertiesWithArguments(const QVariantMap& arguments);

private:
    static VODWebAppViewController* controllerFromArguments(const QVariantMap& arguments);
};
