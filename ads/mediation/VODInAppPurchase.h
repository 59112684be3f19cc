#pragma once
#include <QString>

// A purchase an ad click asks for. Least form: the purchase flow itself is
// not built; the slot only hands purchases on.
class VODInAppPurchase {
public:
    QString productID;
    int quantity = 1;

    // Purchases are of 1 to 10 items.
    static bool quantityIsValid(qint64 quantity) { return quantity >= 1 && quantity <= 10; }
};

// The app's side of in-app purchases from ads.
class VODInAppPurchaseDelegate {
public:
    virtual ~VODInAppPurchaseDelegate() = default;
    virtual void didReceiveInAppPurchase(VODInAppPurchase& purchase) = 0;
};
