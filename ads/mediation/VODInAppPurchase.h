#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Payments.h"
#include "platform/foundation/Singleton.h"
#include "platform/foundation/WeakDelegate.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <set>

// What became of a purchase an ad asked for; the number goes into the
// report URLs' "status" macro.
enum VODInAppPurchaseStatus {
    kVODInAppPurchaseStatusError = 0,
    kVODInAppPurchaseStatusSuccessful = 1,
    kVODInAppPurchaseStatusCancel = 2,
    kVODInAppPurchaseStatusInvalidProduct = 3,
};

// Reports a purchase as a conversion. None is linked into this app; the
// host may install one (VODInAppPurchase::setConversionReporterFactory).
class VODConversionReporter {
public:
    virtual ~VODConversionReporter() = default;
    virtual bool report() = 0;
};

// One purchase an ad asked for: the store product, how many (1 to 10), and
// the URL templates its outcome is reported to.
class VODInAppPurchase {
public:
    static bool quantityIsValid(qint64 quantity);
    // "error", "success", "cancel", "invalid product"; "error" for any
    // other code.
    static QString stringForStatus(int status);

    VODInAppPurchase() = default;
    VODInAppPurchase(const QString& productID, int quantity, const QStringList& reportingURLStringFormats);

    QString productID() const { return productID_; }
    void setProductID(const QString& productID) { productID_ = productID; }
    int quantity() const { return quantity_; }
    // Keeps a valid quantity; anything else is stored as 0.
    void setQuantity(int quantity);
    QStringList reportingURLStringFormats() const { return reportingURLStringFormats_; }
    void setReportingURLStringFormats(const QStringList& formats) { reportingURLStringFormats_ = formats; }
    int purchaseStatus() const { return purchaseStatus_; }
    QString description() const;

    // Stores the status, pings every report URL and, for a success,
    // reports a conversion.
    void reportPurchaseStatus(int status);
    // The template with its "@key@" macros filled in ("@@" is a literal
    // "@"); unknown macros are removed. Nothing when the result is empty.
    std::optional<QString> expandedURLStringForURLStringFormat(const QString& format) const;
    bool reportConversionWithError(platform::Error* error) const;
    void pingReportingURLStrings(const QStringList& urlStrings) const;

    using ConversionReporterFactory = std::function<std::unique_ptr<VODConversionReporter>(
        const QString& productID, const QVariant& value, bool isRepeatable)>;
    // The conversion reporter of the host (none: conversions are not
    // reported, with a warning in the publisher log).
    static void setConversionReporterFactory(ConversionReporterFactory factory);

private:
    QString productID_;
    int quantity_ = 1;
    QStringList reportingURLStringFormats_;
    int purchaseStatus_ = kVODInAppPurchaseStatusError;
};

// The app's side of purchases from ads: it buys and reports the outcome
// itself (reportPurchaseStatus), unless the default purchase flow is on.
class VODInAppPurchaseDelegate {
public:
    virtual ~VODInAppPurchaseDelegate() = default;
    virtual void didReceiveInAppPurchase(const std::shared_ptr<VODInAppPurchase>& purchase) = 0;
};

class VODDefaultInAppPurchase;

// The publisher's side of the default purchase flow: it delivers the goods
// of a paid purchase and then finishes it.
class VODDefaultInAppPurchaseDelegate {
public:
    virtual ~VODDefaultInAppPurchaseDelegate() = default;
    virtual void userDidPayForPurchase(const std::shared_ptr<VODDefaultInAppPurchase>& purchase) = 0;
    // Whether to start a purchase; nothing when the publisher does not say.
    virtual std::optional<bool> shouldStartPurchaseForProductID(const QString& /*productID*/, int /*quantity*/)
    {
        return std::nullopt;
    }
};

// A paid purchase handed to the publisher by the default flow.
class VODDefaultInAppPurchase {
public:
    static void enableDefaultPurchaseFlowWithDelegate(VODDefaultInAppPurchaseDelegate* delegate);
    static void disableDefaultPurchaseFlow();

    VODDefaultInAppPurchase(const QString& productID, int quantity, platform::PaymentTransactionPtr transaction,
                            std::shared_ptr<VODInAppPurchase> inAppPurchase);

    QString productID() const { return productID_; }
    int quantity() const { return quantity_; }
    platform::PaymentTransactionPtr paymentTransaction() const { return paymentTransaction_; }
    std::shared_ptr<VODInAppPurchase> inAppPurchase() const { return inAppPurchase_; }

    // The goods are delivered: the transaction ends and the purchase is
    // reported as a success. A second call does nothing.
    void finishTransaction();

private:
    QString productID_;
    int quantity_ = 0;
    platform::PaymentTransactionPtr paymentTransaction_;
    std::shared_ptr<VODInAppPurchase> inAppPurchase_;
};

// One validation of product identifiers with the store. Its completion runs
// at most once, on the main thread, with the valid products by identifier
// and the invalid identifiers (both empty after a failure).
class VODProductsRequestDelegate : public platform::ProductsRequestDelegate {
public:
    using CompletionBlock = std::function<void(VODProductsRequestDelegate* request,
                                               const std::optional<QMap<QString, platform::Product>>& valid,
                                               const std::optional<QSet<QString>>& invalid)>;
    // Nothing without identifiers or a completion.
    static std::unique_ptr<VODProductsRequestDelegate> initWithProductIDs(const QSet<QString>& productIDs,
                                                                          CompletionBlock completion);
    ~VODProductsRequestDelegate() override;

    void startRequest();
    void cancelRequest();
    platform::ProductsRequest* productsRequest() const { return productsRequest_.get(); }

    void productsRequestDidReceiveResponse(platform::ProductsRequest& request,
                                           const platform::ProductsResponse& response) override;
    void requestDidFailWithError(platform::ProductsRequest& request, const platform::Error& error) override;

private:
    VODProductsRequestDelegate(std::unique_ptr<platform::ProductsRequest> request, CompletionBlock completion);
    void complete(const std::optional<QMap<QString, platform::Product>>& valid,
                  const std::optional<QSet<QString>>& invalid);

    std::unique_ptr<platform::ProductsRequest> productsRequest_;
    CompletionBlock completionBlock_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The default purchase flow: validates the product with the store, buys it
// through the payment queue, hands paid purchases to the publisher and
// reports every outcome to the ad's report URLs. Main thread: the store's
// answers are taken there.
class VODPaymentTransactionObserver : public platform::PaymentTransactionObserver,
                                      public VODInAppPurchaseDelegate,
                                      public platform::Singleton<VODPaymentTransactionObserver> {
public:
    static inline const QString kUnavailableProductAlertTitle = QStringLiteral("Whoops!");
    static inline const QString kUnavailableProductAlertMessage = QStringLiteral("Sorry, the product is currently unavailable.");

    static VODPaymentTransactionObserver& sharedInstance();
    ~VODPaymentTransactionObserver() override;

    bool isDefaultPurchaseFlowEnabled() const { return defaultPurchaseFlowEnabled_; }
    VODDefaultInAppPurchaseDelegate* defaultInAppPurchaseDelegate() const { return defaultInAppPurchaseDelegate_.get(); }
    // Only with a delegate and while the flow is off.
    void enableDefaultPurchaseFlowWithDelegate(VODDefaultInAppPurchaseDelegate* delegate);
    void disableDefaultPurchaseFlow();

    void didReceiveInAppPurchase(const std::shared_ptr<VODInAppPurchase>& purchase) override;
    void validateProductIDs(const QSet<QString>& productIDs,
                            std::function<void(const std::optional<QMap<QString, platform::Product>>& valid,
                                               const std::optional<QSet<QString>>& invalid)>
                                completion);
    void updateValidProducts(const QMap<QString, platform::Product>& valid, const QSet<QString>& invalid);
    void purchaseProduct(const platform::Product& product, const std::shared_ptr<VODInAppPurchase>& inAppPurchase);
    void enqueueInAppPurchase(const std::shared_ptr<VODInAppPurchase>& inAppPurchase);
    std::shared_ptr<VODInAppPurchase> dequeueInAppPurchaseForTransaction(const platform::PaymentTransactionPtr& transaction);
    void completeTransaction(const platform::PaymentTransactionPtr& transaction);
    void failedTransaction(const platform::PaymentTransactionPtr& transaction);
    void notifyUserOfUnavailableProduct();

    void paymentQueueUpdatedTransactions(platform::PaymentQueue& queue,
                                         const QList<platform::PaymentTransactionPtr>& transactions) override;

    QList<std::shared_ptr<VODInAppPurchase>> activeInAppPurchases() const { return activeInAppPurchases_; }
    QSet<QString> invalidProducts() const { return invalidProducts_; }
    QMap<QString, platform::Product> validProductIDs() const { return validProductIDs_; }
    int activeProductsRequestCount() const { return int(activeProductsRequestDelegates_.size()); }

private:
    friend class platform::Singleton<VODPaymentTransactionObserver>;
    VODPaymentTransactionObserver();

    bool defaultPurchaseFlowEnabled_ = false;
    platform::WeakDelegate<VODDefaultInAppPurchaseDelegate> defaultInAppPurchaseDelegate_;
    std::set<std::unique_ptr<VODProductsRequestDelegate>> activeProductsRequestDelegates_;
    QList<std::shared_ptr<VODInAppPurchase>> activeInAppPurchases_;
    QSet<QString> invalidProducts_;
    QMap<QString, platform::Product> validProductIDs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
