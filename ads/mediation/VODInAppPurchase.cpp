/*
 * Three parts work together here. VODInAppPurchase expands its reporting URL formats with purchase
 * macros and pings them on each status, and on success it also reports a conversion.
 * VODProductsRequestDelegate wraps one store products request and posts its result once. The
 * shared VODPaymentTransactionObserver runs the default purchase flow: it asks the publisher's
 * delegate, validates the product ID from its cache or the store, queues the purchase and adds a
 * payment. Queue updates then match each transaction back to a queued purchase by product ID and
 * quantity. Successful payments go to the delegate, whose finishTransaction closes and reports
 * them; failures are reported and finished here.
 */
#include "ads/mediation/VODInAppPurchase.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/NSMutableString+VODReplaceContentAdditions.h"
#include "ads/core/NSString+VODAtEscapeAdditions.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODClickTrackerCollection.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODSession.h"

#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/AlertView.h"

#include <QRegularExpression>

namespace {

VODInAppPurchase::ConversionReporterFactory& conversionReporterFactory()
{
    // Empty until setConversionReporterFactory is called. Until then, every conversion report logs
    // the missing-library warning.
    static VODInAppPurchase::ConversionReporterFactory factory;
    return factory;
}

const QString kConversionReportFailed = QStringLiteral("Unable to report in-app purchase conversion.");
const QString kConversionLibraryMissing = QStringLiteral(
    "Warning: Valid conversion tracking library was not linked. In-app purchase conversions will not be reported.");

} // namespace

// ------------------------------------------------------------- purchase

bool VODInAppPurchase::quantityIsValid(qint64 quantity) { return quantity >= 1 && quantity <= 10; }

QString VODInAppPurchase::stringForStatus(int status)
{
    // Statuses without a case of their own, including the error status, all read as "error".
    switch (status) {
    case kVODInAppPurchaseStatusSuccessful:
        return QStringLiteral("success");
    case kVODInAppPurchaseStatusCancel:
        return QStringLiteral("cancel");
    case kVODInAppPurchaseStatusInvalidProduct:
        return QStringLiteral("invalid product");
    default:
        return QStringLiteral("error");
    }
}

VODInAppPurchase::VODInAppPurchase(const QString& productID, int quantity, const QStringList& reportingURLStringFormats)
    : productID_(productID), reportingURLStringFormats_(reportingURLStringFormats)
{
    // An out-of-range quantity such as 12 is stored as 0, not clamped to 10.
    setQuantity(quantity);
}

void VODInAppPurchase::setQuantity(int quantity) { quantity_ = quantityIsValid(quantity) ? quantity : 0; }

QString VODInAppPurchase::description() const
{
    return QStringLiteral("<VODInAppPurchase: 0x%1> (\n  productID: %2,\n  quantity: %3\n)")
        .arg(quintptr(this), 0, 16)
        .arg(productID_)
        .arg(quantity_);
}

void VODInAppPurchase::reportPurchaseStatus(int status)
{
    // Stored first, because the status macro in the URLs reads purchaseStatus_.
    purchaseStatus_ = status;
    QStringList expanded;
    // Formats that expand to nothing are skipped.
    for (const QString& format : reportingURLStringFormats_)
        if (const std::optional<QString> url = expandedURLStringForURLStringFormat(format))
            expanded << *url;
    pingReportingURLStrings(expanded);
    // Only success also reports a conversion. Its result is ignored and no error is asked for.
    if (status == kVODInAppPurchaseStatusSuccessful)
        reportConversionWithError(nullptr);
}

std::optional<QString> VODInAppPurchase::expandedURLStringForURLStringFormat(const QString& format) const
{
    if (format.isNull())
        return std::nullopt;
    QList<std::pair<QString, QString>> macros;
    // A null value adds no macro. Its placeholder is then dropped by vod_removeAtQuotedKeywords
    // instead of being filled.
    auto add = [&macros](const char* key, const QString& value) {
        if (!value.isNull())
            macros.append({QString::fromLatin1(key), value});
    };
    add("sku", productID_);
    add("quantity", QString::number(quantity_));
    add("status", QString::number(purchaseStatus_));
    // sessionid is added only when a session exists. appid and appversion are added only when the
    // bundle info has those keys.
    if (std::shared_ptr<VODSession> session = VODApplication::sharedApplication().currentSession())
        add("sessionid", session->sessionIDAsString());
    const QVariantMap bundle = platform::DeviceInfo::shared().bundleInfo();
    if (bundle.contains(QStringLiteral("CFBundleIdentifier")))
        add("appid", bundle.value(QStringLiteral("CFBundleIdentifier")).toString());
    if (bundle.contains(QStringLiteral("CFBundleVersion")))
        add("appversion", bundle.value(QStringLiteral("CFBundleVersion")).toString());
    add("osversion", VODDevice::systemVersion());
    add("sdkversion", VODRequest::sdkVersion());
    add("timestamp", QString::number(VODApplication::sharedApplication().timeSinceFirstAdRequestInMilliseconds()));

    QString text = format;
    // Values go in escaped, and the text is unescaped only after leftover placeholders are
    // removed. The removal step therefore runs while inserted values are still escaped.
    for (const auto& [key, value] : macros)
        vod_replaceAtQuotedKeywordPattern(text, QRegularExpression::escape(key), vod_escapeAts(value));
    vod_removeAtQuotedKeywords(text);
    vod_unescapeAts(text);
    // A format made only of unfilled placeholders ends up empty and yields none.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void VODInAppPurchase::setConversionReporterFactory(ConversionReporterFactory factory)
{
    conversionReporterFactory() = std::move(factory);
}

bool VODInAppPurchase::reportConversionWithError(platform::Error* error) const
{
    QString message;
    // There are three outcomes. With no factory, or a factory that makes no reporter, the
    // missing-library warning is logged. A reporter whose report fails yields the report-failed
    // message without logging. Success returns true and leaves error untouched.
    if (const ConversionReporterFactory& factory = conversionReporterFactory()) {
        if (std::unique_ptr<VODConversionReporter> reporter = factory(productID_, QVariant(), true)) {
            if (reporter->report())
                return true;
            message = kConversionReportFailed;
        }
    }
    if (message.isEmpty()) {
        message = kConversionLibraryMissing;
        VODMacros::pubLog(message);
    }
    if (error)
        *error = vod_errorWithCode(2, message);
    return false;
}

void VODInAppPurchase::pingReportingURLStrings(const QStringList& urlStrings) const
{
    QVariantList urls;
    for (const QString& s : urlStrings)
        urls << s;
    // An empty list is still handed to the tracker.
    VODClickTrackerCollection::sharedInstance().trackURLs(urls, false);
}

// ------------------------------------------------------ default purchase

void VODDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(VODDefaultInAppPurchaseDelegate* delegate)
{
    // Both calls go to the shared observer, which keeps the enabled state.
    VODPaymentTransactionObserver::sharedInstance().enableDefaultPurchaseFlowWithDelegate(delegate);
}

void VODDefaultInAppPurchase::disableDefaultPurchaseFlow()
{
    VODPaymentTransactionObserver::sharedInstance().disableDefaultPurchaseFlow();
}

VODDefaultInAppPurchase::VODDefaultInAppPurchase(const QString& productID, int quantity,
                                                 platform::PaymentTransactionPtr transaction,
                                                 std::shared_ptr<VODInAppPurchase> inAppPurchase)
    : productID_(productID), quantity_(quantity), paymentTransaction_(std::move(transaction)),
      inAppPurchase_(std::move(inAppPurchase))
{
}

void VODDefaultInAppPurchase::finishTransaction()
{
    // Once only: the transaction and the purchase are let go on the way.
    platform::PaymentTransactionPtr transaction = std::move(paymentTransaction_);
    if (!transaction)
        return;
    // The store queue is told the transaction is finished before the purchase is reported. A paid
    // purchase made without a VODInAppPurchase only finishes.
    platform::PaymentQueue::defaultQueue().finishTransaction(transaction);
    std::shared_ptr<VODInAppPurchase> purchase = std::move(inAppPurchase_);
    if (purchase)
        purchase->reportPurchaseStatus(kVODInAppPurchaseStatusSuccessful);
}

// ------------------------------------------------------ products request

std::unique_ptr<VODProductsRequestDelegate> VODProductsRequestDelegate::initWithProductIDs(const QSet<QString>& productIDs,
                                                                                           CompletionBlock completion)
{
    // An empty ID set or a missing completion yields no delegate. validateProductIDs handles that
    // by completing with none.
    if (productIDs.isEmpty() || !completion)
        return nullptr;
    return std::unique_ptr<VODProductsRequestDelegate>(
        new VODProductsRequestDelegate(std::make_unique<platform::ProductsRequest>(productIDs), std::move(completion)));
}

VODProductsRequestDelegate::VODProductsRequestDelegate(std::unique_ptr<platform::ProductsRequest> request,
                                                       CompletionBlock completion)
    : productsRequest_(std::move(request)), completionBlock_(std::move(completion))
{
}

// Cancels and unhooks the store request, so it no longer calls this object.
VODProductsRequestDelegate::~VODProductsRequestDelegate() { cancelRequest(); }

void VODProductsRequestDelegate::startRequest()
{
    // The delegate is set just before start, so every callback reaches this object.
    productsRequest_->setDelegate(this);
    productsRequest_->start();
}

void VODProductsRequestDelegate::cancelRequest()
{
    productsRequest_->cancel();
    productsRequest_->setDelegate(nullptr);
}

void VODProductsRequestDelegate::productsRequestDidReceiveResponse(platform::ProductsRequest&,
                                                                   const platform::ProductsResponse& response)
{
    QMap<QString, platform::Product> valid;
    // Valid products are keyed by identifier. A later product with the same identifier replaces
    // the earlier one.
    for (const platform::Product& p : response.products)
        valid.insert(p.productIdentifier, p);
    const QSet<QString> invalid(response.invalidProductIdentifiers.cbegin(), response.invalidProductIdentifiers.cend());
    complete(valid, invalid);
}

void VODProductsRequestDelegate::requestDidFailWithError(platform::ProductsRequest&, const platform::Error&)
{
    // A failed request reports neither set, rather than empty sets, so callers can tell failure
    // from having no valid products.
    complete(std::nullopt, std::nullopt);
}

void VODProductsRequestDelegate::complete(const std::optional<QMap<QString, platform::Product>>& valid,
                                          const std::optional<QSet<QString>>& invalid)
{
    // An outcome after the first is dropped, because the block has already been moved out.
    if (!completionBlock_)
        return;
    // On a later turn of the main loop, at most once.
    std::weak_ptr<bool> weak = alive_;
    CompletionBlock block = std::move(completionBlock_);
    completionBlock_ = nullptr;
    // The posted call runs the block only while alive_ can still be locked, so a delegate
    // destroyed in the meantime is never called with a dangling this.
    platform::DispatchQueue::main().async([this, weak, block, valid, invalid] {
        if (weak.lock())
            block(this, valid, invalid);
    });
}

// ------------------------------------------------- transaction observer

VODPaymentTransactionObserver::VODPaymentTransactionObserver() : Singleton("VODPaymentTransactionObserver") {}

VODPaymentTransactionObserver::~VODPaymentTransactionObserver()
{
    // Deregisters only if enabling had registered this observer with the queue.
    if (defaultPurchaseFlowEnabled_)
        platform::PaymentQueue::defaultQueue().removeTransactionObserver(this);
}

VODPaymentTransactionObserver& VODPaymentTransactionObserver::sharedInstance()
{
    return *sharedInstanceMadeBy([] { return new VODPaymentTransactionObserver; });
}

void VODPaymentTransactionObserver::enableDefaultPurchaseFlowWithDelegate(VODDefaultInAppPurchaseDelegate* delegate)
{
    // A null delegate or a second enable does nothing, so the first delegate stays until disable.
    if (!delegate || defaultPurchaseFlowEnabled_)
        return;
    defaultPurchaseFlowEnabled_ = true;
    defaultInAppPurchaseDelegate_.set(delegate);
    platform::PaymentQueue::defaultQueue().addTransactionObserver(this);
}

void VODPaymentTransactionObserver::disableDefaultPurchaseFlow()
{
    if (!defaultPurchaseFlowEnabled_)
        return;
    defaultPurchaseFlowEnabled_ = false;
    defaultInAppPurchaseDelegate_.set(nullptr);
    platform::PaymentQueue::defaultQueue().removeTransactionObserver(this);
}

void VODPaymentTransactionObserver::didReceiveInAppPurchase(const std::shared_ptr<VODInAppPurchase>& purchase)
{
    if (!purchase)
        return;
    if (VODDefaultInAppPurchaseDelegate* d = defaultInAppPurchaseDelegate()) {
        const std::optional<bool> start = d->shouldStartPurchaseForProductID(purchase->productID(), purchase->quantity());
        // The delegate may give no answer. Only an explicit false refuses, reporting the error
        // status and alerting the user; no delegate or no answer goes on.
        if (start && !*start) {
            purchase->reportPurchaseStatus(kVODInAppPurchaseStatusError);
            notifyUserOfUnavailableProduct();
            return;
        }
    }
    const QString productID = purchase->productID();
    // A product already known to be valid is bought at once, without a store round trip.
    if (validProductIDs_.contains(productID)) {
        purchaseProduct(validProductIDs_.value(productID), purchase);
        return;
    }
    std::weak_ptr<bool> weak = alive_;
    // The callback ignores its arguments and checks the cache, which validateProductIDs updates
    // before calling it. A failed request leaves the ID uncached, so it counts as invalid.
    validateProductIDs({productID}, [this, weak, purchase, productID](const auto&, const auto&) {
        if (!weak.lock())
            return;
        if (validProductIDs_.contains(productID)) {
            purchaseProduct(validProductIDs_.value(productID), purchase);
            return;
        }
        purchase->reportPurchaseStatus(kVODInAppPurchaseStatusInvalidProduct);
        VODMacros::pubLog(
            QStringLiteral("\"%1\" is not a valid product ID or could not be validated. Verify your ad configuration.")
                .arg(productID));
        notifyUserOfUnavailableProduct();
    });
}

void VODPaymentTransactionObserver::validateProductIDs(
    const QSet<QString>& productIDs,
    std::function<void(const std::optional<QMap<QString, platform::Product>>&, const std::optional<QSet<QString>>&)>
        completion)
{
    std::weak_ptr<bool> weak = alive_;
    std::unique_ptr<VODProductsRequestDelegate> request = VODProductsRequestDelegate::initWithProductIDs(
        productIDs, [this, weak, completion](VODProductsRequestDelegate* request, const auto& valid, const auto& invalid) {
            if (!weak.lock())
                return;
            // On failure both sets are empty, so neither cache changes.
            updateValidProducts(valid.value_or(QMap<QString, platform::Product>()), invalid.value_or(QSet<QString>()));
            if (completion)
                completion(valid, invalid);
            // Erasing from the set destroys the request delegate, whose destructor cancels and
            // unhooks its store request.
            for (auto it = activeProductsRequestDelegates_.begin(); it != activeProductsRequestDelegates_.end(); ++it) {
                if (it->get() == request) {
                    activeProductsRequestDelegates_.erase(it);
                    break;
                }
            }
        });
    // When no request delegate can be made, the completion runs at once, on this call. The request
    // path completes on a later turn.
    if (!request) {
        if (completion)
            completion(std::nullopt, std::nullopt);
        return;
    }
    request->startRequest();
    // The active set owns the delegate until its completion removes it.
    activeProductsRequestDelegates_.insert(std::move(request));
}

void VODPaymentTransactionObserver::updateValidProducts(const QMap<QString, platform::Product>& valid,
                                                        const QSet<QString>& invalid)
{
    // New valid entries are added or replaced first, then IDs reported invalid are removed, so an
    // ID in both lists ends up invalid. For example, cache {a} with valid {b} and invalid {a}
    // gives {b}.
    QMap<QString, platform::Product> products = validProductIDs_;
    for (auto it = valid.cbegin(); it != valid.cend(); ++it)
        products.insert(it.key(), it.value());
    for (const QString& id : invalid)
        products.remove(id);
    validProductIDs_ = products;
    // Invalid IDs that are now valid are dropped, then the new invalid ones are added.
    for (auto it = valid.cbegin(); it != valid.cend(); ++it)
        invalidProducts_.remove(it.key());
    invalidProducts_.unite(invalid);
}

void VODPaymentTransactionObserver::purchaseProduct(const platform::Product& product,
                                                    const std::shared_ptr<VODInAppPurchase>& inAppPurchase)
{
    // Queued before the payment is added, so the transaction update for it finds the purchase.
    enqueueInAppPurchase(inAppPurchase);
    platform::Payment payment = platform::Payment::paymentWithProduct(product);
    // Without a purchase, the payment keeps the quantity that paymentWithProduct gives it.
    if (inAppPurchase)
        payment.quantity = inAppPurchase->quantity();
    platform::PaymentQueue::defaultQueue().addPayment(payment);
}

void VODPaymentTransactionObserver::enqueueInAppPurchase(const std::shared_ptr<VODInAppPurchase>& inAppPurchase)
{
    if (inAppPurchase)
        activeInAppPurchases_.append(inAppPurchase);
}

std::shared_ptr<VODInAppPurchase>
VODPaymentTransactionObserver::dequeueInAppPurchaseForTransaction(const platform::PaymentTransactionPtr& transaction)
{
    const QString productID = transaction->payment().productIdentifier;
    const int quantity = transaction->payment().quantity;
    // The first queued purchase with the same product ID and quantity is taken, so identical
    // purchases are matched in queue order.
    for (int i = 0; i < activeInAppPurchases_.size(); ++i) {
        const std::shared_ptr<VODInAppPurchase>& p = activeInAppPurchases_[i];
        if (p->quantity() == quantity && p->productID() == productID)
            return activeInAppPurchases_.takeAt(i);
    }
    // A purchase of the app's own on the same queue.
    return std::make_shared<VODInAppPurchase>(productID, quantity, QStringList());
}

void VODPaymentTransactionObserver::completeTransaction(const platform::PaymentTransactionPtr& transaction)
{
    std::shared_ptr<VODInAppPurchase> purchase = dequeueInAppPurchaseForTransaction(transaction);
    // The transaction stays open until the delegate calls finishTransaction on the paid purchase.
    // Without a delegate it is never finished here.
    auto paid = std::make_shared<VODDefaultInAppPurchase>(transaction->payment().productIdentifier,
                                                          transaction->payment().quantity, transaction, purchase);
    if (VODDefaultInAppPurchaseDelegate* d = defaultInAppPurchaseDelegate())
        d->userDidPayForPurchase(paid);
}

void VODPaymentTransactionObserver::failedTransaction(const platform::PaymentTransactionPtr& transaction)
{
    std::shared_ptr<VODInAppPurchase> purchase = dequeueInAppPurchaseForTransaction(transaction);
    // Only the store's cancelled code maps to cancel. Any other error, or none at all, is reported
    // as error.
    const bool cancelled = transaction->error() && transaction->error()->code == platform::PaymentErrorPaymentCancelled;
    purchase->reportPurchaseStatus(cancelled ? kVODInAppPurchaseStatusCancel : kVODInAppPurchaseStatusError);
    // A failed transaction is finished right away, after its status was reported.
    platform::PaymentQueue::defaultQueue().finishTransaction(transaction);
}

void VODPaymentTransactionObserver::notifyUserOfUnavailableProduct()
{
    // A plain alert with a single OK button and no delegate.
    auto* alert = new platform::AlertView(kUnavailableProductAlertTitle, kUnavailableProductAlertMessage, nullptr,
                                          QStringLiteral("OK"), {});
    alert->show();
}

void VODPaymentTransactionObserver::paymentQueueUpdatedTransactions(platform::PaymentQueue& queue,
                                                                    const QList<platform::PaymentTransactionPtr>& transactions)
{
    // The purchase flow and its caches live on the main thread.
    if (!platform::DispatchQueue::isMainThread()) {
        // Off the main thread, the call is posted to the main queue and made again there, provided
        // this observer is still alive.
        std::weak_ptr<bool> weak = alive_;
        platform::DispatchQueue::main().async([this, weak, &queue, transactions] {
            if (weak.lock())
                paymentQueueUpdatedTransactions(queue, transactions);
        });
        return;
    }
    for (const platform::PaymentTransactionPtr& t : transactions) {
        if (!t)
            continue;
        switch (t->transactionState()) {
        case platform::PaymentTransactionStatePurchased:
            completeTransaction(t);
            break;
        case platform::PaymentTransactionStateFailed:
            failedTransaction(t);
            break;
        default:
            break; // purchasing or restored: left to the queue
        }
    }
}
