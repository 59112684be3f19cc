/*
 * Turns messages from the ad's page into opener actions. The base handler is built with the action
 * table ("click", "open", "fetchAppStore"). An "open" message then picks a sub-action by its "a"
 * parameter and dispatches again through performAction. Each action reads its arguments from the
 * message parameters ("u", "o", "custom_close", "product_id" and others) and calls the matching
 * VODOpener method. opener_ may be null, and every action that needs it checks first and then does
 * nothing.
 */
#include "ads/web/VODOpenerVMSGHandler.h"

#include "ads/core/VODClickTrackerCollection.h"
#include "ads/core/VODSlot.h"
#include "ads/mediation/VODInAppPurchase.h"
#include "ads/web/VODDefaultVMSGHandler.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODWebViewDelegateImpl.h"

#include <QRegularExpression>

VODVMSGHandler::ActionSelectors VODOpenerVMSGHandler::actionSelectorDictionary()
{
    // Built once and shared by every handler; keys are message action names, values name the
    // handler methods to call.
    static const ActionSelectors table{
        {QStringLiteral("click"), "didReceiveClickNotification"},
        {QStringLiteral("open"), "didReceiveOpenNotification"},
        {QStringLiteral("fetchAppStore"), "fetchInAppStore"},
    };
    return table;
}

VODVMSGHandler::ActionSelectors VODOpenerVMSGHandler::subActionSelectorDictionary()
{
    // "video" reuses the browser action, and "call" and "app" both open another application.
    static const ActionSelectors table{
        {QStringLiteral("in_app_store"), "actionOpenInAppStore"},
        {QStringLiteral("in_app_purchase"), "actionOpenInAppPurchase"},
        {QStringLiteral("browser"), "actionOpenBrowser"},
        {QStringLiteral("webapp"), "actionOpenWebApp"},
        {QStringLiteral("expand"), "actionExpand"},
        {QStringLiteral("video"), "actionOpenBrowser"},
        {QStringLiteral("call"), "actionOpenApp"},
        {QStringLiteral("app"), "actionOpenApp"},
    };
    return table;
}

VODOpenerVMSGHandler::VODOpenerVMSGHandler(VODOpener* opener, QObject* parent)
    : VODVMSGHandler(actionSelectorDictionary(), parent), opener_(opener)
{
}

VODOpener* VODOpenerVMSGHandler::opener() const { return opener_.data(); }

QUrl VODOpenerVMSGHandler::URLFromParams(const QVariantMap& parameters)
{
    // A missing "u" gives an empty URL, so callers skip the action or, for web apps, fall back to
    // "html".
    const QVariant u = parameters.value(QStringLiteral("u"));
    return u.isValid() ? QUrl(u.toString()) : QUrl();
}

int VODOpenerVMSGHandler::orientationFromParams(const QVariantMap& parameters)
{
    // "p" gives 2, "l" gives 3, and anything else, a missing key included, gives 1; the opener
    // receives these codes as its orientation argument.
    const QString o = parameters.value(QStringLiteral("o")).toString();
    if (o == QLatin1String("p"))
        return 2;
    if (o == QLatin1String("l"))
        return 3;
    return 1;
}

bool VODOpenerVMSGHandler::shouldUseCustomClose(const QVariantMap& parameters)
{
    // Only the exact string "1" turns custom close on; "true" or a missing key leaves it off.
    return parameters.value(QStringLiteral("custom_close")).toString() == QLatin1String("1");
}

void VODOpenerVMSGHandler::didReceiveClickNotification(const QVariantMap& arguments)
{
    QUrl url = URLFromParams(parametersFromArguments(arguments));
    if (url.isEmpty())
        return;
    // With a slot, the URL is rewritten by spamClickURLWithURL before tracking; without an opener
    // or slot, the raw URL is tracked.
    if (VODSlot* slot = opener_ ? opener_->slot() : nullptr)
        url = slot->spamClickURLWithURL(url);
    VODClickTrackerCollection::sharedInstance().trackURL(url);
}

void VODOpenerVMSGHandler::didReceiveOpenNotification(const QVariantMap& arguments)
{
    const QString action = parametersFromArguments(arguments).value(QStringLiteral("a")).toString();
    const ActionSelectors table = subActionSelectorDictionary();
    // A missing or unknown action opens "u" as another application's URL.
    performAction(table, table.contains(action) ? action : QStringLiteral("app"), arguments);
}

void VODOpenerVMSGHandler::fetchInAppStore(const QVariantMap& arguments)
{
    const QString productID = parametersFromArguments(arguments).value(QStringLiteral("product_id")).toString();
    // Prepares a sheet ahead of a click, and does nothing without an opener, store support or a
    // product id.
    if (opener_ && VODOpener::isInAppStoreSupported() && !productID.isEmpty())
        opener_->fetchInAppStoreForProductID(productID);
}

void VODOpenerVMSGHandler::actionOpenInAppStore(const QVariantMap& arguments)
{
    if (!opener_)
        return;
    const QVariantMap parameters = parametersFromArguments(arguments);
    const QString productID = parameters.value(QStringLiteral("product_id")).toString();
    const QString fallback = parameters.value(QStringLiteral("u")).toString();
    const QVariant wait = parameters.value(QStringLiteral("wait_for_fetch"));
    // A missing "wait_for_fetch" means wait; when it is present, only "true" means wait, so
    // "false" or "1" do not.
    const bool shouldWait = !wait.isValid() || wait.toString() == QLatin1String("true");
    if (VODOpener::isInAppStoreSupported()) {
        opener_->openInAppStoreWithProductID(productID, fallback, shouldWait);
        return;
    }
    // Without store sheets, the "u" fallback opens outside the app, and only when canOpenOutside
    // allows it.
    const QUrl fallbackURL(fallback);
    if (VODWebViewDelegateImpl::canOpenOutside(fallbackURL))
        opener_->openApp(fallbackURL);
}

void VODOpenerVMSGHandler::actionOpenInAppPurchase(const QVariantMap& arguments)
{
    if (!opener_)
        return;
    const QVariantMap parameters = parametersFromArguments(arguments);
    const QString productID = parameters.value(QStringLiteral("product_id")).toString();
    if (productID.isEmpty())
        return;
    const qint64 quantity = VODDefaultVMSGHandler::integerForKey(QStringLiteral("quantity"), parameters, 0);
    // Quantity defaults to 0 when missing; the round trip through int rejects values outside int
    // range before quantityIsValid sees them, e.g. 4294967297 becomes 1 as an int and is refused
    // rather than buying one.
    if (quantity != qint64(int(quantity)) || !VODInAppPurchase::quantityIsValid(int(quantity)))
        return;
    // Static so the pattern compiles once; "report_urls" is one whitespace-separated string, e.g.
    // "a b  c" gives three formats with empty parts dropped.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QStringList reportURLs =
        parameters.value(QStringLiteral("report_urls")).toString().split(whiteSpace, Qt::SkipEmptyParts);
    opener_->openInAppPurchase(productID, int(quantity), reportURLs);
}

void VODOpenerVMSGHandler::actionOpenBrowser(const QVariantMap& arguments)
{
    const QVariantMap parameters = parametersFromArguments(arguments);
    const QUrl url = URLFromParams(parameters);
    if (url.isEmpty() || !opener_)
        return;
    opener_->openBrowserToURL(url, orientationFromParams(parameters));
}

void VODOpenerVMSGHandler::actionOpenWebApp(const QVariantMap& arguments)
{
    if (!opener_)
        return;
    const QVariantMap parameters = parametersFromArguments(arguments);
    const QUrl url = URLFromParams(parameters);
    const int orientations = orientationFromParams(parameters);
    const bool customClose = shouldUseCustomClose(parameters);
    // A URL wins over "html"; with neither present, nothing opens.
    if (!url.isEmpty()) {
        opener_->openWebApp(url, orientations, customClose);
        return;
    }
    const QVariant html = parameters.value(QStringLiteral("html"));
    if (html.isValid())
        opener_->openWebAppWithHTML(html.toString(), orientations, customClose);
}

void VODOpenerVMSGHandler::actionExpand(const QVariantMap& arguments)
{
    if (!opener_)
        return;
    const QVariantMap parameters = parametersFromArguments(arguments);
    // Missing "o" and "custom_close" give orientation 1 and no custom close.
    opener_->expandToWebAppWithSupportedOrientations(orientationFromParams(parameters), shouldUseCustomClose(parameters));
}

void VODOpenerVMSGHandler::actionOpenApp(const QVariantMap& arguments)
{
    QUrl url = URLFromParams(parametersFromArguments(arguments));
    if (url.isEmpty() || !opener_)
        return;
    // A URL nothing outside may open is no click: nothing is counted.
    if (!VODWebViewDelegateImpl::canOpenOutside(url))
        return;
    // Only a URL that passed canOpenOutside is counted as clicked and rewritten for the slot
    // before opening.
    if (VODSlot* slot = opener_->slot()) {
        slot->adWasClicked();
        url = slot->spamClickURLWithURL(url);
    }
    opener_->openApp(url);
}
