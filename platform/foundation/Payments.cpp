/*
 * Routes product lookups and payments through whichever Store is installed. When none is installed
 * it falls back to a NoStore that refuses everything, and each store answer arrives on a later
 * main-loop turn. ProductsRequest and PaymentQueue hand the store a callback guarded by a weak
 * pointer to their own shared_ptr<bool> token, so an answer that comes after cancelling or
 * destruction is dropped. PaymentQueue creates a transaction in the purchasing state and tells
 * observers, then sets its state when the store's outcome arrives and tells them again.
 * finishTransaction removes it and informs the store. FakeStore answers from a scripted catalogue
 * and records each call for tests.
 */
#include "platform/foundation/Payments.h"

#include "platform/foundation/Dispatch.h"

namespace platform {
namespace {

// Held in a function-local static so current() and setCurrent() share one slot; null means no
// store is installed.
Store*& installedStore()
{
    static Store* store = nullptr;
    return store;
}

// Runs the block on a later turn of the main loop while the token lives.
void later(const std::shared_ptr<bool>& alive, std::function<void()> block)
{
    // Only a weak reference is captured: once the owner drops its token the lock fails and the
    // block is skipped, so a callback never reaches an owner that was cancelled or destroyed.
    std::weak_ptr<bool> weak = alive;
    DispatchQueue::main().async([weak, block = std::move(block)] {
        if (weak.lock())
            block();
    });
}

// Builds an error in PaymentErrorDomain with the message under the localized-description key.
Error storeError(int code, const QString& description)
{
    return Error(PaymentErrorDomain, code, {{Error::LocalizedDescriptionKey, description}});
}

} // namespace

// ------------------------------------------------------------------ store

Store& Store::current()
{
    // Returned whenever nothing is installed, so callers never get a null store; it lives until
    // the program ends.
    static NoStore none;
    Store* s = installedStore();
    return s ? *s : none;
}

void Store::setCurrent(Store* store) { installedStore() = store; }

// Every requested identifier is listed as invalid and no product is returned; e.g. {"a","b"}
// answers with no products, both ids invalid, and no error.
void NoStore::requestProducts(const QSet<QString>& identifiers, ProductsAnswer answer)
{
    ProductsResponse response;
    response.invalidProductIdentifiers = QStringList(identifiers.cbegin(), identifiers.cend());
    DispatchQueue::main().async([answer = std::move(answer), response] { answer(response, std::nullopt); });
}

void NoStore::loadProduct(const QString&, ProductAnswer answer)
{
    // Always fails, whatever the identifier: there is no product for a sheet to show.
    DispatchQueue::main().async([answer = std::move(answer)] {
        answer(std::nullopt, storeError(PaymentErrorUnknown, QStringLiteral("There is no store on this computer.")));
    });
}

void NoStore::processPayment(const Payment&, PaymentOutcome outcome)
{
    // Reports not purchased with PaymentErrorPaymentNotAllowed, in line with canMakePayments()
    // returning false.
    DispatchQueue::main().async([outcome = std::move(outcome)] {
        outcome(false, storeError(PaymentErrorPaymentNotAllowed, QStringLiteral("There is no store on this computer.")));
    });
}

// ------------------------------------------------------------- fake store

FakeStore::FakeStore() { Store::setCurrent(this); }

// Uninstalls only if still current, so destroying one FakeStore does not remove another installed
// after it. Its alive_ token goes with it, so answers still queued are dropped.
FakeStore::~FakeStore()
{
    if (&Store::current() == this)
        Store::setCurrent(nullptr);
}

void FakeStore::addProduct(const Product& product, Outcome outcome)
{
    // Replaces any entry with the same identifier, so the catalogue holds each identifier at most
    // once; the new entry goes to the end.
    catalogue_.removeIf([&](const Entry& e) { return e.product.productIdentifier == product.productIdentifier; });
    catalogue_.append(Entry{product, outcome});
}

void FakeStore::setOutcome(const QString& productIdentifier, Outcome outcome)
{
    // An identifier not in the catalogue is ignored, and payments for it keep failing as unknown.
    for (Entry& e : catalogue_)
        if (e.product.productIdentifier == productIdentifier)
            e.outcome = outcome;
}

const FakeStore::Entry* FakeStore::find(const QString& identifier) const
{
    for (const Entry& e : catalogue_)
        if (e.product.productIdentifier == identifier)
            return &e;
    return nullptr;
}

void FakeStore::requestProducts(const QSet<QString>& identifiers, ProductsAnswer answer)
{
    // Each call is counted, whether it fails or not.
    ++productsRequests_;
    // With failures switched on, the catalogue is not consulted and the answer carries only an
    // error.
    if (failsRequests_) {
        later(alive_, [answer = std::move(answer)] {
            answer(std::nullopt, storeError(PaymentErrorUnknown, QStringLiteral("Cannot connect to the store.")));
        });
        return;
    }
    ProductsResponse response;
    // Splits the ids by catalogue membership; products come in the set's iteration order, not the
    // order they were added.
    for (const QString& id : identifiers) {
        if (const Entry* e = find(id))
            response.products.append(e->product);
        else
            response.invalidProductIdentifiers.append(id);
    }
    later(alive_, [answer = std::move(answer), response] { answer(response, std::nullopt); });
}

void FakeStore::loadProduct(const QString& identifier, ProductAnswer answer)
{
    ++productLoads_;
    const Entry* e = find(identifier);
    std::optional<Product> product;
    if (e)
        product = e->product;
    // The product is captured by value now, so a later addProduct or setOutcome does not change an
    // answer already on its way.
    later(alive_, [answer = std::move(answer), product] {
        if (product)
            answer(product, std::nullopt);
        else
            answer(std::nullopt, storeError(PaymentErrorPaymentInvalid, QStringLiteral("No such product.")));
    });
}

void FakeStore::processPayment(const Payment& payment, PaymentOutcome outcome)
{
    // Every payment is recorded, known or not, before its outcome is decided.
    payments_.append(payment);
    const Entry* e = find(payment.productIdentifier);
    // The scripted outcome is read at call time; an unknown product always fails.
    const Outcome scripted = e ? e->outcome : Fail;
    later(alive_, [outcome = std::move(outcome), scripted, known = e != nullptr] {
        switch (scripted) {
        case Purchase:
            outcome(true, std::nullopt);
            break;
        case Cancel:
            outcome(false, storeError(PaymentErrorPaymentCancelled, QStringLiteral("The payment was cancelled.")));
            break;
        case Fail:
            // A known product scripted to fail reports PaymentErrorUnknown, an unknown one
            // PaymentErrorPaymentInvalid, so tests can tell the two apart.
            outcome(false, storeError(known ? PaymentErrorUnknown : PaymentErrorPaymentInvalid,
                                      QStringLiteral("The payment failed.")));
            break;
        }
    });
}

void FakeStore::transactionFinished(const PaymentTransaction& transaction)
{
    // Only the product identifier is kept, appended in finishing order.
    finished_.append(transaction.payment().productIdentifier);
}

// ------------------------------------------------------- products request

ProductsRequest::ProductsRequest(QSet<QString> productIdentifiers) : identifiers_(std::move(productIdentifiers)) {}

// Cancelling drops the token, so an answer still on its way never touches a destroyed request.
ProductsRequest::~ProductsRequest() { cancel(); }

void ProductsRequest::start()
{
    // Drops any earlier token first, so restarting silences the previous answer and only the
    // newest is delivered.
    cancel();
    alive_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> weak = alive_;
    Store::current().requestProducts(identifiers_, [this, weak](const std::optional<ProductsResponse>& response,
                                                               const std::optional<Error>& error) {
        // Fails after cancel(), a restart or destruction; `this` is only used after this check
        // passes.
        if (!weak.lock())
            return;
        // Resetting the token marks the request answered; another answer needs another start().
        alive_.reset(); // answers once
        // The delegate is read when the answer arrives, so one set after start() still hears it;
        // with none the answer is dropped.
        ProductsRequestDelegate* d = delegate_;
        if (!d)
            return;
        // A store that gives neither a response nor an error is reported as PaymentErrorUnknown.
        if (response)
            d->productsRequestDidReceiveResponse(*this, *response);
        else
            d->requestDidFailWithError(*this, error.value_or(Error(PaymentErrorDomain, PaymentErrorUnknown)));
    });
}

// With nothing pending this does nothing, so it may be called repeatedly.
void ProductsRequest::cancel() { alive_.reset(); }

// ---------------------------------------------------------- payment queue

PaymentQueue::PaymentQueue() : Singleton("PaymentQueue") {}

PaymentQueue& PaymentQueue::defaultQueue()
{
    return *sharedInstanceMadeBy([] { return new PaymentQueue; });
}

bool PaymentQueue::canMakePayments() { return Store::current().canMakePayments(); }

void PaymentQueue::addTransactionObserver(PaymentTransactionObserver* observer)
{
    // Null and already registered observers are ignored, so each observer hears a change once.
    if (observer && !observers_.contains(observer))
        observers_.append(observer);
}

void PaymentQueue::removeTransactionObserver(PaymentTransactionObserver* observer) { observers_.removeAll(observer); }

void PaymentQueue::addPayment(const Payment& payment)
{
    // Identifiers are sequential decimal strings starting at "1", unique for this queue's life.
    auto transaction = std::make_shared<PaymentTransaction>(payment, QString::number(nextIdentifier_++));
    transactions_.append(transaction);
    // Observers first hear the transaction while it is still purchasing.
    notify({transaction});
    std::weak_ptr<bool> weak = alive_;
    Store::current().processPayment(payment, [this, weak, transaction](bool purchased, const std::optional<Error>& error) {
        // Skipped when the queue is gone or the transaction was already finished, so a late
        // outcome cannot change a finished transaction.
        if (!weak.lock() || transaction->finished_)
            return;
        // On failure the store's error is kept, or PaymentErrorUnknown when it gave none; a
        // purchase leaves error_ unset.
        transaction->state_ = purchased ? PaymentTransactionStatePurchased : PaymentTransactionStateFailed;
        if (!purchased)
            transaction->error_ = error.value_or(Error(PaymentErrorDomain, PaymentErrorUnknown));
        notify({transaction});
    });
}

void PaymentQueue::finishTransaction(const PaymentTransactionPtr& transaction)
{
    // Null, already finished, still purchasing and unknown transactions are ignored, so the store
    // hears transactionFinished at most once per transaction.
    if (!transaction || transaction->finished_ || transaction->state_ == PaymentTransactionStatePurchasing ||
        !transactions_.contains(transaction))
        return;
    transaction->finished_ = true;
    transactions_.removeAll(transaction);
    Store::current().transactionFinished(*transaction);
}

void PaymentQueue::notify(const QList<PaymentTransactionPtr>& transactions)
{
    // Observers hear on a later turn, each one still registered then.
    later(alive_, [this, transactions] {
        // The list is copied so an observer may add or remove observers while being told; one
        // removed before its turn is skipped by the contains check.
        const QList<PaymentTransactionObserver*> observers = observers_;
        for (PaymentTransactionObserver* o : observers)
            if (observers_.contains(o))
                o->paymentQueueUpdatedTransactions(*this, transactions);
    });
}

} // namespace platform
