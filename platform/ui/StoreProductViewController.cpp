/*
 * Asks the current Store for one product by its numeric identifier, then shows its title and price
 * in labels under a Done button. The finish callback checks that the controller still exists
 * before it stores the product, refreshes the labels and calls the caller's completion. Done only
 * informs the delegate; closing the sheet is left to it.
 */
#include "platform/ui/StoreProductViewController.h"

#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

namespace platform {

bool StoreProductViewController::isAvailable() { return Store::current().hasProductSheets(); }

std::shared_ptr<StoreProductViewController> StoreProductViewController::makeStoreProductViewController()
{
    // The deleter calls deleteLater, so releasing the last holder defers the deletion to the event
    // loop instead of deleting in place.
    return std::shared_ptr<StoreProductViewController>(new StoreProductViewController,
                                                       [](StoreProductViewController* c) { c->deleteLater(); });
}

StoreProductViewController::StoreProductViewController(QObject* parent) : ViewController(parent)
{
    setOwnedByPresenter(false);
}

StoreProductViewController::~StoreProductViewController() = default;

void StoreProductViewController::loadProductWithParameters(const QVariantMap& parameters, LoadCompletion completion)
{
    const QVariant id = parameters.value(ParameterITunesItemIdentifier);
    bool ok = false;
    // ok is false when the key is missing or its value is not a number; a value of "123" gives
    // 123.
    const qlonglong number = id.toLongLong(&ok);
    // Two liveness guards: the weak_ptr expires when alive_ is destroyed with the controller, and
    // the QPointer clears when the QObject goes. Either one stops the callback from touching a
    // deleted controller.
    std::weak_ptr<bool> weak = alive_;
    QPointer<StoreProductViewController> self(this);
    auto finish = [self, weak, completion = std::move(completion)](const std::optional<Product>& product,
                                                                   const std::optional<Error>& error) {
        // Once the controller is gone, the completion is not called either.
        if (!weak.lock() || !self)
            return;
        // A failed load leaves any product shown before in place.
        if (product) {
            self->product_ = product;
            self->showProduct();
        }
        if (completion)
            completion(product.has_value(), error);
    };
    // Without a usable identifier or product sheets, the store is still asked, with an empty
    // identifier, so the completion is reached through the same finish callback rather than being
    // called here.
    if (!ok || !isAvailable()) {
        Store::current().loadProduct(QString(), finish);
        return;
    }
    Store::current().loadProduct(QString::number(number), finish);
}

void StoreProductViewController::loadView()
{
    auto* v = new View;
    v->setFrame(QRectF(QPointF(0, 0), screenSizeForOrientation(interfaceOrientation())));
    v->setBackgroundColor(Color::whiteColor());
    const double w = v->frame().width();
    auto* done = Button::buttonWithType(Button::TypeRoundedRect);
    done->setTitle(QStringLiteral("Done"), Button::StateNormal);
    done->setAccessibleName(QStringLiteral("Done"));
    done->setFrame(QRectF(w - 70, 8, 62, 30));
    // Captures this; the button lives inside this controller's own view.
    done->addTarget(this, [this](Button*) { this->done(); }, Button::TouchUpInside);
    v->addSubview(done);
    title_ = new Label(QRectF(10, 60, w - 20, 30));
    title_->setFont(Font::boldSystemFontOfSize(18));
    v->addSubview(title_);
    price_ = new Label(QRectF(10, 95, w - 20, 24));
    v->addSubview(price_);
    setView(v);
    // Shows a product that finished loading before the view existed.
    showProduct();
}

void StoreProductViewController::showProduct()
{
    // Returns while the labels do not exist yet, that is before loadView; price_ is created
    // together with title_.
    if (!product_ || !title_)
        return;
    title_->setText(product_->localizedTitle);
    price_->setText(product_->price);
}

void StoreProductViewController::done()
{
    if (StoreProductViewControllerDelegate* d = delegate())
        d->productViewControllerDidFinish(this);
}

} // namespace platform
