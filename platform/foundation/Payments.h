#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Singleton.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Products, payments and the store behind them. This desktop has no store:
// the production store knows no product, shows no product sheet and charges
// nothing. Tests install a FakeStore. Every answer of the store reaches its
// receiver on the main thread, in a later turn of the event loop.

struct Product {
    QString productIdentifier;
    QString localizedTitle;
    QString price; // as shown to the user
};

// One purchase to make: a product and how many of it.
struct Payment {
    QString productIdentifier;
    int quantity = 1;
    static Payment paymentWithProduct(const Product& product) { return Payment{product.productIdentifier, 1}; }
};

enum PaymentTransactionState {
    PaymentTransactionStatePurchasing = 0,
    PaymentTransactionStatePurchased = 1,
    PaymentTransactionStateFailed = 2,
    PaymentTransactionStateRestored = 3,
};

// Codes of payment errors (PaymentErrorDomain).
enum PaymentErrorCode {
    PaymentErrorUnknown = 0,
    PaymentErrorClientInvalid = 1,
    PaymentErrorPaymentCancelled = 2,
    PaymentErrorPaymentInvalid = 3,
    PaymentErrorPaymentNotAllowed = 4,
};
inline const QString PaymentErrorDomain = QStringLiteral("PaymentErrorDomain");

class PaymentQueue;

// A payment on its way through the queue.
class PaymentTransaction {
public:
    PaymentTransaction(Payment payment, QString identifier) : payment_(std::move(payment)), identifier_(std::move(identifier)) {}
    const Payment& payment() const { return payment_; }
    int transactionState() const { return state_; }
    // Set for a failed transaction.
    const std::optional<Error>& error() const { return error_; }
    QString transactionIdentifier() const { return identifier_; }
    bool isFinished() const { return finished_; }

private:
    friend class PaymentQueue;
    Payment payment_;
    QString identifier_;
    int state_ = PaymentTransactionStatePurchasing;
    std::optional<Error> error_;
    bool finished_ = false;
};
using PaymentTransactionPtr = std::shared_ptr<PaymentTransaction>;

// Hears every change of the queue's transactions, on the main thread.
class PaymentTransactionObserver {
public:
    virtual ~PaymentTransactionObserver() = default;
    virtual void paymentQueueUpdatedTransactions(PaymentQueue& queue, const QList<PaymentTransactionPtr>& transactions) = 0;
};

struct ProductsResponse {
    QList<Product> products;
    QStringList invalidProductIdentifiers;
};

class ProductsRequest;

class ProductsRequestDelegate {
public:
    virtual ~ProductsRequestDelegate() = default;
    virtual void productsRequestDidReceiveResponse(ProductsRequest& request, const ProductsResponse& response) = 0;
    virtual void requestDidFailWithError(ProductsRequest& request, const Error& error) = 0;
};

// Asks the store which of the products exist. The delegate hears once, on
// the main thread, later; a cancelled or deleted request never answers.
class ProductsRequest {
public:
    explicit ProductsRequest(QSet<QString> productIdentifiers);
    ~ProductsRequest();
    ProductsRequest(const ProductsRequest&) = delete;
    ProductsRequest& operator=(const ProductsRequest&) = delete;

    const QSet<QString>& productIdentifiers() const { return identifiers_; }
    ProductsRequestDelegate* delegate() const { return delegate_; }
    void setDelegate(ProductsRequestDelegate* delegate) { delegate_ = delegate; }
    void start();
    void cancel();

private:
    QSet<QString> identifiers_;
    ProductsRequestDelegate* delegate_ = nullptr;
    std::shared_ptr<bool> alive_;
};

// The store's queue of payments. Observers hear a transaction when it
// starts and when it ends (purchased or failed); a transaction stays in the
// queue until it is finished. Main thread.
class PaymentQueue : public Singleton<PaymentQueue> {
public:
    static PaymentQueue& defaultQueue();
    // The user may buy (the store allows payments).
    static bool canMakePayments();

    void addTransactionObserver(PaymentTransactionObserver* observer);
    void removeTransactionObserver(PaymentTransactionObserver* observer);
    void addPayment(const Payment& payment);
    // Ends a transaction that is no longer purchasing. A transaction that is
    // still purchasing, finished already or not in the queue is left alone.
    void finishTransaction(const PaymentTransactionPtr& transaction);
    QList<PaymentTransactionPtr> transactions() const { return transactions_; }

private:
    friend class Singleton<PaymentQueue>;
    PaymentQueue();
    void notify(const QList<PaymentTransactionPtr>& transactions);

    QList<PaymentTransactionObserver*> observers_;
    QList<PaymentTransactionPtr> transactions_;
    int nextIdentifier_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What stands behind the queue, the products requests and the product
// sheets. Every callback runs on the main thread, later.
class Store {
public:
    virtual ~Store() = default;
    static Store& current();
    // Installs a store (not owned); nullptr restores this desktop's: none.
    static void setCurrent(Store* store);

    virtual bool hasProductSheets() const = 0;
    virtual bool canMakePayments() const = 0;
    using ProductsAnswer = std::function<void(const std::optional<ProductsResponse>& response, const std::optional<Error>& error)>;
    virtual void requestProducts(const QSet<QString>& identifiers, ProductsAnswer answer) = 0;
    // The product a product sheet shows.
    using ProductAnswer = std::function<void(const std::optional<Product>& product, const std::optional<Error>& error)>;
    virtual void loadProduct(const QString& identifier, ProductAnswer answer) = 0;
    // Charges a payment: purchased, or failed with the error.
    using PaymentOutcome = std::function<void(bool purchased, const std::optional<Error>& error)>;
    virtual void processPayment(const Payment& payment, PaymentOutcome outcome) = 0;
    virtual void transactionFinished(const PaymentTransaction&) {}
};

// This desktop's store: there is none. Every product is unknown, no sheet
// can show, a payment fails without charging anything.
class NoStore : public Store {
public:
    bool hasProductSheets() const override { return false; }
    bool canMakePayments() const override { return false; }
    void requestProducts(const QSet<QString>& identifiers, ProductsAnswer answer) override;
    void loadProduct(const QString& identifier, ProductAnswer answer) override;
    void processPayment(const Payment& payment, PaymentOutcome outcome) override;
};

// Tests: a store with a catalogue and a scripted outcome per product. It
// records what it was asked and which transactions were finished.
class FakeStore : public Store {
public:
    enum Outcome { Purchase, Cancel, Fail };

    // Installs itself as the current store while it lives.
    FakeStore();
    ~FakeStore() override;

    void addProduct(const Product& product, Outcome outcome = Purchase);
    void setOutcome(const QString& productIdentifier, Outcome outcome);
    void setHasProductSheets(bool on) { sheets_ = on; }
    // Products requests fail with a connection error.
    void setFailsRequests(bool on) { failsRequests_ = on; }

    bool hasProductSheets() const override { return sheets_; }
    bool canMakePayments() const override { return true; }
    void requestProducts(const QSet<QString>& identifiers, ProductsAnswer answer) override;
    void loadProduct(const QString& identifier, ProductAnswer answer) override;
    void processPayment(const Payment& payment, PaymentOutcome outcome) override;
    void transactionFinished(const PaymentTransaction& transaction) override;

    int productsRequests() const { return productsRequests_; }
    int productLoads() const { return productLoads_; }
    QList<Payment> payments() const { return payments_; }
    // Product identifiers of the finished transactions, in order.
    QStringList finishedTransactions() const { return finished_; }

private:
    struct Entry {
        Product product;
        Outcome outcome;
    };
    QList<Entry> catalogue_;
    const Entry* find(const QString& identifier) const;
    bool sheets_ = true;
    bool failsRequests_ = false;
    int productsRequests_ = 0;
    int productLoads_ = 0;
    QList<Payment> payments_;
    QStringList finished_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace platform
