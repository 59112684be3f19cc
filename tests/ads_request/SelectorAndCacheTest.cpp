/*
 * Tests two helpers. VODNSObjectPerformSelectorWithObject calls an invokable method by name, but
 * only when it takes exactly one argument that the QVariant can be converted to, and reports
 * whether it did. The application's discardable store-sheet cache holds a single entry and can be
 * swapped for another cache.
 */
#include "AdsRequestFixture.h"

#include "ads/core/VODApplication.h"
#include "ads/core/VODMacros.h"

#include <QObject>

namespace {

// Each invokable method appends its arguments to calls, so a case can check both whether a call
// happened and which values it received.
class Target : public QObject {
    Q_OBJECT
public:
    QVariantList calls;
    Q_INVOKABLE void takeOne(int n) { calls << n; }
    Q_INVOKABLE void takeText(const QString& s) { calls << s; }
    Q_INVOKABLE void takeTwo(int a, int b) { calls << a << b; }
    Q_INVOKABLE void takeNone() { calls << QStringLiteral("none"); }
};

TEST(Selectors, PerformedOnlyForAMethodOfExactlyOneArgument)
{
    struct Case {
        const char* selector;
        QVariant argument;
        bool performed;
        QVariantList calls;
    };
    // The string "7" converts to the int 7 and is passed on. A map cannot convert to int, so
    // nothing is called. Methods with two or zero arguments, and unknown names, are refused.
    const Case cases[] = {
        {"takeOne", 5, true, {5}},
        {"takeOne", QStringLiteral("7"), true, {7}},
        {"takeText", QStringLiteral("x"), true, {QStringLiteral("x")}},
        {"takeTwo", 1, false, {}},
        {"takeNone", 1, false, {}},
        {"missing", 1, false, {}},
        {"takeOne", QVariant(QVariantMap{{QStringLiteral("a"), 1}}), false, {}},
    };
    for (const Case& c : cases) {
        Target t;
        EXPECT_EQ(VODNSObjectPerformSelectorWithObject(&t, c.selector, c.argument), c.performed) << c.selector;
        EXPECT_EQ(t.calls, c.calls) << c.selector;
    }
    EXPECT_FALSE(VODNSObjectPerformSelectorWithObject(nullptr, "takeOne", 1));
}

TEST_F(AdsRequestTest, StoreSheetCacheKeepsOneAndCanBeReplaced)
{
    auto cache = VODApplication::sharedApplication().discardableStoreProductViewControllerAppCache();
    ASSERT_NE(cache, nullptr);
    // With a limit of 1, storing "222" evicts "111".
    EXPECT_EQ(cache->countLimit(), 1u);
    cache->setObject(QStringLiteral("111"), std::make_shared<int>(1));
    cache->setObject(QStringLiteral("222"), std::make_shared<int>(2));
    EXPECT_EQ(cache->count(), 1u);
    EXPECT_EQ(cache->objectForKey(QStringLiteral("111")), nullptr);
    ASSERT_NE(cache->objectForKey(QStringLiteral("222")), nullptr);
    EXPECT_EQ(*std::static_pointer_cast<int>(cache->objectForKey(QStringLiteral("222"))), 2);

    // The setter replaces the shared cache; the getter then returns the very same object.
    auto replacement = std::make_shared<VODDiscardableCache>(1);
    VODApplication::sharedApplication().setDiscardableStoreProductViewControllerAppCache(replacement);
    EXPECT_EQ(VODApplication::sharedApplication().discardableStoreProductViewControllerAppCache(), replacement);
}

} // namespace

#include "SelectorAndCacheTest.moc"
