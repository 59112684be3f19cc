#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Payments.h"
#include "platform/foundation/WeakDelegate.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class Button;
class Label;
class StoreProductViewController;

class StoreProductViewControllerDelegate {
public:
    virtual ~StoreProductViewControllerDelegate() = default;
    // The user is done with the sheet; the presenter dismisses it.
    virtual void productViewControllerDidFinish(StoreProductViewController* controller) = 0;
};

// A sheet showing one product of the store with a "Done" button. Sheets are
// kept for reuse by their makers: a presenter never takes one over, and
// dismissing one does not delete it (share it through
// makeStoreProductViewController). Only a store that has sheets can load a
// product into one (isAvailable).
class StoreProductViewController : public ViewController {
    Q_OBJECT
public:
    // The key of the store item identifier (a number) in the load parameters.
    static inline const QString ParameterITunesItemIdentifier = QStringLiteral("id");

    static bool isAvailable();
    // A new sheet, deleted (later) when the last holder lets go.
    static std::shared_ptr<StoreProductViewController> makeStoreProductViewController();

    explicit StoreProductViewController(QObject* parent = nullptr);
    ~StoreProductViewController() override;

    StoreProductViewControllerDelegate* delegate() const { return delegate_.get(); }
    // Not owned; a QObject delegate that goes away is dropped by itself.
    void setDelegate(StoreProductViewControllerDelegate* delegate) { delegate_.set(delegate); }

    using LoadCompletion = std::function<void(bool result, const std::optional<Error>& error)>;
    // Loads the product named by the parameters; the completion, if any,
    // hears once, later. Without the identifier the load fails.
    void loadProductWithParameters(const QVariantMap& parameters, LoadCompletion completion = {});
    const std::optional<Product>& product() const { return product_; }
    bool isLoaded() const { return product_.has_value(); }

    void loadView() override;
    // What "Done" does.
    void done();

private:
    void showProduct();

    WeakDelegate<StoreProductViewControllerDelegate> delegate_;
    std::optional<Product> product_;
    QPointer<Label> title_;
    QPointer<Label> price_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace platform
