/*
 * Builds the adapter for publisher-supplied custom events, together with a process-wide registry
 * of factories keyed by class name and guarded by a mutex. On a banner or interstitial request,
 * the adapter reads "class_name" from the connector's credentials and makes the event through the
 * registered factory. It checks the event's type with dynamic_cast and keeps it in the matching
 * member. It then becomes the event's delegate and starts the request with the credentials'
 * parameter and label and a snapshot of the connector's targeting. The event's delegate callbacks
 * are passed on to the connector with this adapter as the source.
 */
#include "ads/mediation/VODMAdapterCustomEvents.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODMacros.h"
#include "ads/mediation/VODMAdNetworkConnector.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct CustomEventClasses {
    QMutex mutex;
    QMap<QString, VODMAdapterCustomEvents::Factory> factories;
};

CustomEventClasses& customEventClasses()
{
    // A function-local static is built on first use, and C++ makes that thread-safe. The registry
    // is shared by every adapter instance.
    static CustomEventClasses c;
    return c;
}

VODMAdapterCustomEvents::Factory factoryNamed(const QString& name)
{
    CustomEventClasses& c = customEventClasses();
    // The factory is copied out under the lock and called later, outside it, by the caller. An
    // unknown name gives an empty std::function.
    QMutexLocker l(&c.mutex);
    return c.factories.value(name);
}

} // namespace

// ------------------------------------------------------------ extras

void VODCustomEventExtras::setExtras(const std::optional<QVariantMap>& extras, const QString& label)
{
    // Only a null label is rejected. An empty but non-null label is stored like any other.
    if (label.isNull()) {
        VODMacros::pubLog(QStringLiteral("Must specify a label for extras."));
        return;
    }
    // Storing a map under an existing label replaces it. Passing nullopt removes the label's
    // entry.
    if (extras)
        extras_.insert(label, *extras);
    else
        extras_.remove(label);
}

std::optional<QVariantMap> VODCustomEventExtras::extrasForLabel(const QString& label) const
{
    const auto it = extras_.constFind(label);
    // nullopt means nothing is stored for the label, which differs from an empty map stored there.
    if (it == extras_.cend())
        return std::nullopt;
    return *it;
}

// ------------------------------------------------------------ request

VODCustomEventRequest::VODCustomEventRequest(const VODMAdNetworkConnector* connector)
{
    // With no connector, every field keeps its default value.
    if (!connector)
        return;
    userGender_ = connector->userGender();
    userBirthday_ = connector->userBirthday();
    userHasLocation_ = connector->userHasLocation();
    userLatitude_ = connector->userLatitude();
    userLongitude_ = connector->userLongitude();
    userLocationAccuracyInMeters_ = connector->userLocationAccuracyInMeters();
    userLocationDescription_ = connector->userLocationDescription();
    userKeywords_ = connector->userKeywords();
    // additionalParameters_ is set only when the network extras really are VODCustomEventExtras.
    // The lookup uses the entry's "label" credential, so extras stored under another label are not
    // seen.
    if (const auto extras = std::dynamic_pointer_cast<VODCustomEventExtras>(connector->networkExtras()))
        additionalParameters_ = extras->extrasForLabel(connector->credentials().value(QStringLiteral("label")).toString());
    isTesting_ = connector->testMode();
}

// ------------------------------------------------------------ adapter

VODMAdNetworkAdapter::Class VODMAdapterCustomEvents::adapterClass()
{
    Class c;
    c.name = kClassName;
    c.factory = [](VODMAdNetworkConnector* connector) -> std::unique_ptr<VODMAdNetworkAdapter> {
        return std::make_unique<VODMAdapterCustomEvents>(connector);
    };
    c.adapterVersion = VODRequest::sdkVersion();
    c.networkExtrasClassName = VODCustomEventExtras::className();
    return c;
}

void VODMAdapterCustomEvents::registerCustomEventClass(const QString& className, Factory factory)
{
    // Empty names and empty factories are ignored. Registering an existing name replaces its
    // factory.
    if (className.isEmpty() || !factory)
        return;
    CustomEventClasses& c = customEventClasses();
    QMutexLocker l(&c.mutex);
    c.factories.insert(className, std::move(factory));
}

void VODMAdapterCustomEvents::unregisterCustomEventClass(const QString& className)
{
    CustomEventClasses& c = customEventClasses();
    QMutexLocker l(&c.mutex);
    // Removing an unknown name does nothing. Events already made by the old factory stay with
    // their adapters.
    c.factories.remove(className);
}

VODMAdapterCustomEvents::VODMAdapterCustomEvents(VODMAdNetworkConnector* connector) : connector_(connector) {}

// Detaches this adapter from both events before the member unique_ptrs destroy them.
VODMAdapterCustomEvents::~VODMAdapterCustomEvents() { stopBeingDelegate(); }

std::unique_ptr<VODCustomEvent> VODMAdapterCustomEvents::customEventWithCredentials(const QVariantMap& credentials,
                                                                                    bool isInterstitial)
{
    const QVariant name = credentials.value(QStringLiteral("class_name"));
    // The value must be a QString itself, so a number or any other type fails even if it could
    // convert to text.
    if (name.typeId() != QMetaType::QString || name.toString().isEmpty()) {
        callBackToConnectorWithError(QStringLiteral("No class name for the Custom Event."), isInterstitial);
        return nullptr;
    }
    const Factory factory = factoryNamed(name.toString());
    // Both an unknown name and a factory that returns null end in the same logged failure.
    std::unique_ptr<VODCustomEvent> event = factory ? factory() : nullptr;
    if (!event) {
        const QString message = QStringLiteral("Cannot find Custom Event class named %1.").arg(name.toString());
        VODMacros::pubLog(message);
        callBackToConnectorWithError(message, isInterstitial);
    }
    return event;
}

void VODMAdapterCustomEvents::callBackToConnectorWithError(const QString& message, bool isInterstitial)
{
    // Every failure raised by this adapter uses code 1 in kErrorDomain. isInterstitial picks which
    // connector failure callback receives it.
    const platform::Error error = vod_errorWithDomain(kErrorDomain, 1, message);
    if (isInterstitial)
        connector_->adapterDidFailInterstitial(this, error);
    else
        connector_->adapterDidFailAd(this, error);
}

template <class T>
T* VODMAdapterCustomEvents::conformingCustomEvent(const QVariantMap& credentials, bool isInterstitial,
                                                  const QString& protocol)
{
    std::unique_ptr<VODCustomEvent> event = customEventWithCredentials(credentials, isInterstitial);
    if (!event)
        return nullptr;
    // When the cast fails, the event unique_ptr still owns the object and destroys it on return.
    auto* conforming = dynamic_cast<T*>(event.get());
    if (!conforming) {
        const QString message = QStringLiteral("Custom Event class %1 does not conform to the %2 protocol.")
                                    .arg(credentials.value(QStringLiteral("class_name")).toString(), protocol);
        VODMacros::pubLog(message);
        callBackToConnectorWithError(message, isInterstitial);
        return nullptr;
    }
    // Ownership passes to the caller, which must wrap the raw pointer again, as getBannerWithSize
    // and getInterstitial do with reset.
    event.release();
    return conforming;
}

void VODMAdapterCustomEvents::getBannerWithSize(const VODAdSize& adSize)
{
    // The credentials are read once, so the same map feeds both event creation and the request
    // arguments. A missing "parameter" or "label" becomes an empty string.
    const QVariantMap credentials = connector_->credentials();
    auto* banner = conformingCustomEvent<VODCustomEventBanner>(credentials, false, QStringLiteral("VODCustomEventBanner"));
    if (!banner)
        return;
    // reset destroys any banner event from an earlier request.
    customEventBanner_.reset(banner);
    // The delegate is set before the request so that callbacks made during requestBannerAd reach
    // this adapter.
    banner->setDelegate(this);
    banner->requestBannerAd(adSize, credentials.value(QStringLiteral("parameter")).toString(),
                            credentials.value(QStringLiteral("label")).toString(), VODCustomEventRequest(connector_));
}

void VODMAdapterCustomEvents::getInterstitial()
{
    const QVariantMap credentials = connector_->credentials();
    auto* interstitial =
        conformingCustomEvent<VODCustomEventInterstitial>(credentials, true, QStringLiteral("VODCustomEventInterstitial"));
    if (!interstitial)
        return;
    // reset destroys any interstitial event from an earlier request, and the delegate is set
    // before the request starts.
    customEventInterstitial_.reset(interstitial);
    interstitial->setDelegate(this);
    interstitial->requestInterstitialAdWithParameter(credentials.value(QStringLiteral("parameter")).toString(),
                                                     credentials.value(QStringLiteral("label")).toString(),
                                                     VODCustomEventRequest(connector_));
}

void VODMAdapterCustomEvents::stopBeingDelegate()
{
    // Only the delegate links are cleared; the events stay owned and alive until the adapter is
    // destroyed or replaced.
    if (customEventBanner_)
        customEventBanner_->setDelegate(nullptr);
    if (customEventInterstitial_)
        customEventInterstitial_->setDelegate(nullptr);
}

void VODMAdapterCustomEvents::presentInterstitialFromRootViewController(platform::ViewController* rootViewController)
{
    // This does nothing unless getInterstitial has stored an interstitial event.
    if (customEventInterstitial_)
        customEventInterstitial_->presentFromRootViewController(rootViewController);
}

// ------------------------------------------------------------ banner reports

void VODMAdapterCustomEvents::customEventBannerDidReceiveAd(VODCustomEventBanner*, QWidget* view)
{
    // The banner callbacks below replace the custom event with this adapter as the source the
    // connector sees.
    connector_->adapterDidReceiveAdView(this, view);
}

void VODMAdapterCustomEvents::customEventBannerDidFailAd(VODCustomEventBanner*, const platform::Error& error)
{
    connector_->adapterDidFailAd(this, error);
}

void VODMAdapterCustomEvents::customEventBannerClickDidOccurInAd(VODCustomEventBanner*, QWidget* view)
{
    connector_->adapterClickDidOccurInBanner(this, view);
}

void VODMAdapterCustomEvents::customEventBannerWillPresentModal(VODCustomEventBanner*)
{
    connector_->adapterWillPresentFullScreenModal(this);
}

void VODMAdapterCustomEvents::customEventBannerWillDismissModal(VODCustomEventBanner*)
{
    connector_->adapterWillDismissFullScreenModal(this);
}

void VODMAdapterCustomEvents::customEventBannerDidDismissModal(VODCustomEventBanner*)
{
    connector_->adapterDidDismissFullScreenModal(this);
}

void VODMAdapterCustomEvents::customEventBannerWillLeaveApplication(VODCustomEventBanner*)
{
    connector_->adapterWillLeaveApplication(this);
}

platform::ViewController* VODMAdapterCustomEvents::viewControllerForPresentingModalView()
{
    // The custom event gets its presenting view controller from the connector rather than from the
    // adapter.
    return connector_->viewControllerForPresentingModalView();
}

// ------------------------------------------------------ interstitial reports

void VODMAdapterCustomEvents::customEventInterstitialDidReceiveAd(VODCustomEventInterstitial*, QObject* ad)
{
    // The interstitial callbacks also report this adapter rather than the event to the connector.
    connector_->adapterDidReceiveInterstitial(this, ad);
}

void VODMAdapterCustomEvents::customEventInterstitialDidFailAd(VODCustomEventInterstitial*, const platform::Error& error)
{
    connector_->adapterDidFailInterstitial(this, error);
}

void VODMAdapterCustomEvents::customEventInterstitialWillPresent(VODCustomEventInterstitial*)
{
    connector_->adapterWillPresentInterstitial(this);
}

void VODMAdapterCustomEvents::customEventInterstitialWillDismiss(VODCustomEventInterstitial*)
{
    connector_->adapterWillDismissInterstitial(this);
}

void VODMAdapterCustomEvents::customEventInterstitialDidDismiss(VODCustomEventInterstitial*)
{
    connector_->adapterDidDismissInterstitial(this);
}

void VODMAdapterCustomEvents::customEventInterstitialWillLeaveApplication(VODCustomEventInterstitial*)
{
    connector_->adapterWillLeaveApplication(this);
}
