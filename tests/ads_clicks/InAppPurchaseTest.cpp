// Purchases ads ask for: quantities, report templates, and the default
// purchase flow against the fake store, its reports sent to a loopback
// server.
#include "ClicksSupport.h"

#include "ads/core/VODApplication.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODSession.h"
#include "ads/mediation/VODInAppPurchase.h"

#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Payments.h"
#include "platform/ui/AlertView.h"
#include "platform/web/FakeWebView.h"

#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QUrlQuery>

#include <thread>

namespace {

using clicks::PublisherLog;

TEST(InAppPurchase, QuantitiesFromOneToTenAndTheStatusWords)
{
    // Each pair is (given, kept): values outside 1 to 10, such as -1, 0 and 11, are stored as 0,
    // and quantityIsValid agrees by being true exactly when the kept value is non-zero.
    const QList<QPair<int, int>> stored{{-1, 0}, {0, 0}, {1, 1}, {10, 10}, {11, 0}};
    for (const auto& [given, kept] : stored) {
        VODInAppPurchase p;
        p.setQuantity(given);
        EXPECT_EQ(p.quantity(), kept) << given;
        EXPECT_EQ(VODInAppPurchase::quantityIsValid(given), kept != 0) << given;
    }
    // Larger than an int: not a small quantity in disguise.
    EXPECT_FALSE(VODInAppPurchase::quantityIsValid(qint64(1) << 32 | 1));
    // A purchase built with no arguments starts at quantity 1 but with status 0, the same status
    // that stringForStatus turns into "error".
    EXPECT_EQ(VODInAppPurchase().quantity(), 1);
    EXPECT_EQ(VODInAppPurchase().purchaseStatus(), kVODInAppPurchaseStatusError);

    // Any status outside 1 to 3 falls back to "error", so 0, 4 and -1 all give the same word.
    const QList<QPair<int, QString>> words{{0, "error"}, {1, "success"}, {2, "cancel"}, {3, "invalid product"},
                                           {4, "error"},  {-1, "error"}};
    for (const auto& [status, word] : words)
        EXPECT_EQ(VODInAppPurchase::stringForStatus(status), word) << status;
}

TEST(InAppPurchase, ReportTemplatesFillTheirMacros)
{
    // Built with quantity 2, so the all-macros template below fills its fields from a purchase
    // with the same quantity as the rows above.
    const VODInAppPurchase p1(QStringLiteral("p1"), 2, {});
    struct Row {
        QString productID;
        QString format;
        std::optional<QString> expanded;
    };
    // Each row expands its format for product productID, quantity 2 and status 0: an unknown macro
    // such as @nope@ becomes empty, "@@" gives a single "@", and a format that expands to nothing
    // at all yields nullopt rather than an empty URL.
    const QList<Row> rows{
        {"p1", "http://r.test/p?sku=@sku@&q=@quantity@&x=@nope@&at=a@@b", "http://r.test/p?sku=p1&q=2&x=&at=a@b"},
        // An "@" of the product ID goes in as itself.
        {"p@1", "http://r.test/p?sku=@sku@&s=@status@", "http://r.test/p?sku=p@1&s=0"},
        {"p1", "@nope@", std::nullopt},
        {"p1", "", std::nullopt},
    };
    // A fresh purchase per row, so @quantity@ gives "2" and @status@ gives "0" from the default
    // error status.
    for (const Row& row : rows)
        EXPECT_EQ(VODInAppPurchase(row.productID, 2, {}).expandedURLStringForURLStringFormat(row.format), row.expanded)
            << qPrintable(row.format);

    // value_or gives an empty string when expansion fails, so the checks below fail plainly
    // instead of reading a missing value.
    const QString all =
        p1.expandedURLStringForURLStringFormat(
              "s=@sessionid@&a=@appid@&v=@appversion@&o=@osversion@&k=@sdkversion@&t=@timestamp@")
            .value_or(QString());
    // The expansion is a bare "key=value&..." string, which QUrlQuery parses directly into the
    // items read below.
    const QUrlQuery q(all);
    EXPECT_EQ(q.queryItemValue("s"), VODApplication::sharedApplication().currentSession()->sessionIDAsString());
    const QVariantMap bundle = platform::DeviceInfo::shared().bundleInfo();
    EXPECT_EQ(q.queryItemValue("a"), bundle.value("CFBundleIdentifier").toString());
    EXPECT_EQ(q.queryItemValue("v"), bundle.value("CFBundleVersion").toString());
    EXPECT_EQ(q.queryItemValue("o"), VODDevice::systemVersion());
    EXPECT_EQ(q.queryItemValue("k"), VODRequest::sdkVersion());
    // The timestamp depends on the clock, so it is only checked to parse as an unsigned number.
    bool numeric = false;
    q.queryItemValue("t").toULongLong(&numeric);
    EXPECT_TRUE(numeric) << qPrintable(all);
}

// The publisher's side of the default flow: records what it is handed.
struct Publisher : VODDefaultInAppPurchaseDelegate {
    // Purchases handed to the publisher, in arrival order; holding the shared pointers lets a test
    // call finishTransaction after the callback has returned.
    QList<std::shared_ptr<VODDefaultInAppPurchase>> paid;
    // The thread of each callback, compared with the test's own thread in the off-main-thread
    // test.
    QList<Qt::HANDLE> threads;
    // Returned as-is from shouldStartPurchaseForProductID; the outcome table uses nullopt for rows
    // where the payment goes ahead and false for the row where none is made.
    std::optional<bool> allow;
    // When set, the transaction is finished inside the callback, so the flow does not stay open
    // waiting for the test.
    bool finishAtOnce = false;
    void userDidPayForPurchase(const std::shared_ptr<VODDefaultInAppPurchase>& purchase) override
    {
        paid << purchase;
        threads << QThread::currentThreadId();
        if (finishAtOnce)
            purchase->finishTransaction();
    }
    std::optional<bool> shouldStartPurchaseForProductID(const QString&, int) override { return allow; }
};

// Each test gets a fresh loopback server, a fake store knowing "gems", a recording publisher and a
// publisher log.
class PurchaseFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The observer and payment queue are shared singletons; resetting them here and again in
        // TearDown keeps one test's purchases and transactions from reaching the next.
        VODPaymentTransactionObserver::resetSharedInstance();
        platform::PaymentQueue::resetSharedInstance();
        // Report requests are answered with 204 and no body; the server still records each request
        // for reports() to read.
        server.server().Get("/report", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server.start();
        // "gems" is the product every test can buy; tests add other products with other outcomes
        // as they need them.
        store.addProduct({QStringLiteral("gems"), QStringLiteral("Gems"), QStringLiteral("0.99")});
        VODMacros::setLogChecker(log);
    }
    void TearDown() override
    {
        // TearDown undoes SetUp's hooks and any conversion reporter factory, so later tests
        // neither write to this log nor use this reporter.
        VODMacros::setLogChecker(nullptr);
        VODInAppPurchase::setConversionReporterFactory(nullptr);
        // Alerts left by a test are dismissed through button 0 so they do not appear in the next
        // test's alerts().
        for (platform::AlertView* alert : platform::AlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0);
        VODPaymentTransactionObserver::resetSharedInstance();
        platform::PaymentQueue::resetSharedInstance();
        // Waits for queued work to settle before the fixture's members are destroyed.
        testsupport::waitUntilQuiet();
    }
    std::shared_ptr<VODInAppPurchase> purchase(const QString& product, int quantity)
    {
        // For example, purchase("gems", 2) finished successfully is received as
        // /report?sku=gems&q=2&s=1, which reports() turns into "gems/2/1".
        const QString report = server.url("/report").toString() + "?sku=@sku@&q=@quantity@&s=@status@";
        return std::make_shared<VODInAppPurchase>(product, quantity, QStringList{report});
    }
    // The report URLs the server received, as "sku/q/s".
    QStringList reports() const
    {
        QStringList out;
        // Only /report requests are counted; each one is assumed to carry sku, q and s, since
        // find(...)->second reads them without checking.
        for (const auto& r : server.requests())
            if (r.path == "/report")
                out << QString::fromStdString(r.params.find("sku")->second + "/" + r.params.find("q")->second + "/" +
                                              r.params.find("s")->second);
        return out;
    }
    // Visible alerts as "title: message", so a row can compare the whole text at once.
    static QStringList alerts()
    {
        QStringList out;
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            out << a->title() + ": " + a->message();
        return out;
    }

    testsupport::LoopbackServer server;
    platform::FakeStore store;
    Publisher publisher;
    std::shared_ptr<PublisherLog> log = std::make_shared<PublisherLog>();
};

// The publisher gets the purchase with the ad's product and quantity, the store transaction stays
// open until the publisher finishes it, and only then is a single success report sent.
TEST_F(PurchaseFlow, APaidPurchaseIsDeliveredThenReportedOnceAsASuccess)
{
    VODPaymentTransactionObserver& observer = VODPaymentTransactionObserver::sharedInstance();
    // With a delegate given, the flow turns on and the observer buys what ads ask for.
    observer.enableDefaultPurchaseFlowWithDelegate(&publisher);
    ASSERT_TRUE(observer.isDefaultPurchaseFlowEnabled());
    const auto asked = purchase("gems", 2);
    observer.didReceiveInAppPurchase(asked);
    // The store answers asynchronously, so the test waits for the publisher callback instead of
    // checking at once.
    ASSERT_TRUE(testsupport::waitUntil([&] { return publisher.paid.size() == 1; }));
    const auto paid = publisher.paid.first();
    EXPECT_EQ(paid->productID(), "gems");
    EXPECT_EQ(paid->quantity(), 2);
    // The delivered wrapper points back to the purchase the ad asked for, so the publisher can
    // reach its report templates.
    EXPECT_EQ(paid->inAppPurchase(), asked);
    EXPECT_EQ(store.payments().size(), 1);
    EXPECT_EQ(store.payments().first().quantity, 2);
    // Open until the publisher has delivered the goods.
    EXPECT_TRUE(store.finishedTransactions().isEmpty());
    // No report is sent while the transaction is still open.
    EXPECT_TRUE(reports().isEmpty());

    // Finishing closes the store transaction, marks the ad's purchase successful (status 1) and
    // sends its report.
    paid->finishTransaction();
    EXPECT_EQ(store.finishedTransactions(), QStringList{"gems"});
    EXPECT_EQ(asked->purchaseStatus(), kVODInAppPurchaseStatusSuccessful);
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(reports(), QStringList{"gems/2/1"});
    // No conversion reporter is linked into this app: said, not failed.
    EXPECT_TRUE(log->has("Valid conversion tracking library was not linked"));

    // A second finish does nothing and reports nothing.
    paid->finishTransaction();
    // The store still lists one finished transaction, so the second finish did not reach it.
    EXPECT_EQ(store.finishedTransactions(), QStringList{"gems"});
    // Waiting for quiet gives a duplicate report time to arrive before the list is compared.
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(reports(), QStringList{"gems/2/1"});
    // A finished purchase is no longer tracked as active.
    EXPECT_EQ(observer.activeInAppPurchases().size(), 0);
}

// For each outcome other than a paid purchase, one report with the matching status (2 cancel, 0
// error, 3 invalid product) is sent, and no purchase reaches the publisher.
TEST_F(PurchaseFlow, EveryOtherOutcomeIsReportedWithItsStatus)
{
    // The fake store answers payments for this product with a cancellation, and for the next one
    // with a failure.
    store.addProduct({QStringLiteral("cancelled"), QStringLiteral("C"), QStringLiteral("1")}, platform::FakeStore::Cancel);
    store.addProduct({QStringLiteral("failing"), QStringLiteral("F"), QStringLiteral("1")}, platform::FakeStore::Fail);
    struct Row {
        QString product;
        std::optional<bool> publisherAllows;
        QString report;
        bool alert;
        bool paymentMade;
    };
    // "unknown" is never added to the store, so it fails validation, gets an alert and no payment;
    // "gems" is valid but refused by the publisher (false), giving an error report, an alert and
    // no payment.
    const QList<Row> rows{
        {"cancelled", std::nullopt, "cancelled/1/2", false, true},
        {"failing", std::nullopt, "failing/1/0", false, true},
        {"unknown", std::nullopt, "unknown/1/3", true, false},
        {"gems", false, "gems/1/0", true, false},
    };
    VODPaymentTransactionObserver& observer = VODPaymentTransactionObserver::sharedInstance();
    observer.enableDefaultPurchaseFlowWithDelegate(&publisher);
    for (const Row& row : rows) {
        SCOPED_TRACE(qPrintable(row.product));
        // Clearing first lets reports() see only this row's report.
        server.clearRequests();
        publisher.allow = row.publisherAllows;
        // The store's totals carry across rows, so each row checks the difference from these
        // counts.
        const int paymentsBefore = int(store.payments().size());
        const int finishedBefore = int(store.finishedTransactions().size());
        observer.didReceiveInAppPurchase(purchase(row.product, 1));
        ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 1; }));
        EXPECT_EQ(reports(), QStringList{row.report});
        EXPECT_EQ(alerts(), row.alert ? QStringList{"Whoops!: Sorry, the product is currently unavailable."} : QStringList{});
        // A failed payment is finished at once; nothing is charged or
        // queued for a product that was never bought.
        EXPECT_EQ(store.payments().size(), paymentsBefore + (row.paymentMade ? 1 : 0));
        EXPECT_EQ(store.finishedTransactions().size(), finishedBefore + (row.paymentMade ? 1 : 0));
        // Dismissed here so the next row's alerts() starts empty.
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0);
    }
    EXPECT_TRUE(publisher.paid.isEmpty());
    // The log names the invalid product ID in quotes.
    EXPECT_TRUE(log->has("\"unknown\" is not a valid product ID or could not be validated. Verify your ad configuration."));
    // No transaction is left in the payment queue after all four outcomes.
    EXPECT_TRUE(platform::PaymentQueue::defaultQueue().transactions().isEmpty());
}

// When the store's product request fails, the purchase is reported as an invalid product (status
// 3) and no product request stays pending; once a later request succeeds, the product is
// remembered as valid.
TEST_F(PurchaseFlow, AStoreThatCannotBeAskedLeavesTheProductUnvalidated)
{
    store.setFailsRequests(true);
    VODPaymentTransactionObserver& observer = VODPaymentTransactionObserver::sharedInstance();
    observer.enableDefaultPurchaseFlowWithDelegate(&publisher);
    observer.didReceiveInAppPurchase(purchase("gems", 1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 1; }));
    EXPECT_EQ(reports(), QStringList{"gems/1/3"});
    EXPECT_EQ(observer.activeProductsRequestCount(), 0);

    // Once validated, a product is bought without asking the store again.
    store.setFailsRequests(false);
    // Each purchase is finished in the callback, so two purchases of "gems" can complete one after
    // the other.
    publisher.finishAtOnce = true;
    observer.didReceiveInAppPurchase(purchase("gems", 1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return publisher.paid.size() == 1; }));
    observer.didReceiveInAppPurchase(purchase("gems", 3));
    ASSERT_TRUE(testsupport::waitUntil([&] { return publisher.paid.size() == 2; }));
    // Two requests in all: the failed one and the one that validated "gems"; the purchase of 3
    // used the stored validation.
    EXPECT_EQ(store.productsRequests(), 2);
    // Only "gems" is kept as valid, since the failed request added nothing.
    EXPECT_EQ(observer.validProductIDs().keys(), QStringList{"gems"});
}

// A transaction is matched to the oldest queued purchase with the same product and quantity, and
// one with no match becomes a new purchase without report URLs.
TEST_F(PurchaseFlow, TransactionsMatchTheOldestPurchaseOfTheirProductAndQuantity)
{
    VODPaymentTransactionObserver& observer = VODPaymentTransactionObserver::sharedInstance();
    const auto one = purchase("gems", 1);
    const auto two = purchase("gems", 2);
    const auto twoAgain = purchase("gems", 2);
    for (const auto& p : {one, two, twoAgain})
        observer.enqueueInAppPurchase(p);
    // Builds a store transaction for "gems" with the given quantity and identifier "t".
    auto transaction = [](int quantity) {
        return std::make_shared<platform::PaymentTransaction>(platform::Payment{QStringLiteral("gems"), quantity},
                                                              QStringLiteral("t"));
    };
    // Quantity 2 skips one (quantity 1) and takes two, the older of the two purchases of 2.
    EXPECT_EQ(observer.dequeueInAppPurchaseForTransaction(transaction(2)), two);
    EXPECT_EQ(observer.dequeueInAppPurchaseForTransaction(transaction(1)), one);
    // The second transaction of 2 gets the remaining purchase of 2.
    EXPECT_EQ(observer.dequeueInAppPurchaseForTransaction(transaction(2)), twoAgain);
    // A purchase of the app's own: a new record without report URLs.
    const auto own = observer.dequeueInAppPurchaseForTransaction(transaction(1));
    // Nothing of quantity 1 is left in the queue, yet a purchase is still returned.
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->productID(), "gems");
    EXPECT_TRUE(own->reportingURLStringFormats().isEmpty());
}

// A payment the app adds itself reaches the publisher through the flow and goes to the conversion
// reporter, but sends nothing to the loopback server.
TEST_F(PurchaseFlow, TheAppsOwnPurchaseReachesThePublisherAndReportsNowhere)
{
    struct Reporter : VODConversionReporter {
        int* reports;
        explicit Reporter(int* r) : reports(r) {}
        // Counts each call; the increment makes the result true on every call, so each report
        // counts as done.
        bool report() override { return ++*reports > 0; }
    };
    int conversions = 0;
    QString convertedProduct;
    // Records the product the reporter is made for and checks that the conversion is marked
    // repeatable.
    VODInAppPurchase::setConversionReporterFactory([&](const QString& product, const QVariant&, bool repeatable) {
        convertedProduct = product;
        EXPECT_TRUE(repeatable);
        return std::make_unique<Reporter>(&conversions);
    });
    VODPaymentTransactionObserver::sharedInstance().enableDefaultPurchaseFlowWithDelegate(&publisher);
    publisher.finishAtOnce = true;
    // The payment goes straight to the queue, with no ad purchase behind it.
    platform::PaymentQueue::defaultQueue().addPayment({QStringLiteral("gems"), 1});
    ASSERT_TRUE(testsupport::waitUntil([&] { return publisher.paid.size() == 1; }));
    EXPECT_EQ(conversions, 1);
    EXPECT_EQ(convertedProduct, "gems");
    // With a reporter available, nothing about conversion reaches the publisher log, unlike the
    // first test, where none is linked.
    EXPECT_FALSE(log->has("conversion"));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // The purchase has no report templates, so the server receives nothing.
    EXPECT_EQ(server.requestCount(), 0u);
}

// A null delegate leaves the flow off, a second delegate does not replace the first, and turning
// the flow off stops both the slot's hand-over and the store's deliveries.
TEST_F(PurchaseFlow, TheFlowNeedsADelegateKeepsTheFirstAndStops)
{
    VODPaymentTransactionObserver& observer = VODPaymentTransactionObserver::sharedInstance();
    observer.enableDefaultPurchaseFlowWithDelegate(nullptr);
    EXPECT_FALSE(observer.isDefaultPurchaseFlowEnabled());
    Publisher second;
    VODDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(&publisher);
    // Ignored: the flow is already on with the first publisher.
    VODDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(&second);
    EXPECT_EQ(observer.defaultInAppPurchaseDelegate(), &publisher);
    // The slot hands its purchases to the flow while it is on.
    platform::FakeWebView::FactoryScope fakes;
    clicks::CountingSlot slot;
    // The slot has no slot delegate here, so its purchases go to the observer while the flow is on
    // and to nobody once it is off.
    EXPECT_EQ(slot.inAppPurchaseDelegate(), &observer);
    VODDefaultInAppPurchase::disableDefaultPurchaseFlow();
    EXPECT_FALSE(observer.isDefaultPurchaseFlowEnabled());
    EXPECT_EQ(slot.inAppPurchaseDelegate(), nullptr);
    // Off: the store's transactions reach no one.
    platform::PaymentQueue::defaultQueue().addPayment({QStringLiteral("gems"), 1});
    // Waits for quiet because there is no event to wait for; the check is that nothing arrived.
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_TRUE(publisher.paid.isEmpty());
}

// The same purchased transaction is reported again from a worker thread, and the publisher still
// gets the second callback on the test's own thread.
TEST_F(PurchaseFlow, TransactionsReportedOffTheMainThreadAreTakenOnIt)
{
    VODPaymentTransactionObserver& observer = VODPaymentTransactionObserver::sharedInstance();
    observer.enableDefaultPurchaseFlowWithDelegate(&publisher);
    platform::PaymentQueue::defaultQueue().addPayment({QStringLiteral("gems"), 1});
    ASSERT_TRUE(testsupport::waitUntil([&] { return publisher.paid.size() == 1; }));
    const platform::PaymentTransactionPtr purchased = publisher.paid.first()->paymentTransaction();
    // Calls the observer directly from another thread, as the store may do.
    std::thread worker([&] { observer.paymentQueueUpdatedTransactions(platform::PaymentQueue::defaultQueue(), {purchased}); });
    worker.join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return publisher.paid.size() == 2; }));
    // The last callback ran on the main thread, not on the worker.
    EXPECT_EQ(publisher.threads.last(), QThread::currentThreadId());
}

} // namespace
