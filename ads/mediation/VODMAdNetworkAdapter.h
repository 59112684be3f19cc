#pragma once
#include "ads/core/VODAdSize.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class VODMAdNetworkConnector;

namespace platform {
class ViewController;
}

// One ad network's driver in a waterfall. It talks only to its connector,
// which it holds without owning (the connector owns the adapter), and
// reports every result and user event there, on the main thread. An adapter
// may report from inside getBannerWithSize or getInterstitial.
class VODMAdNetworkAdapter {
public:
    virtual ~VODMAdNetworkAdapter() = default;

    virtual void getBannerWithSize(const VODAdSize& adSize) = 0;
    virtual void getInterstitial() = 0;
    // After this the adapter reports nothing more.
    virtual void stopBeingDelegate() = 0;
    virtual bool isBannerAnimationOK(int animationType) = 0;
    virtual void presentInterstitialFromRootViewController(platform::ViewController* rootViewController) = 0;

    // ---- the adapter classes of the process, by the names mediation
    // responses use for them. Nothing a server names is ever made unless it
    // was registered here.
    struct Class;
    // Replaces a class of the same name. Publishers register theirs before
    // their first request.
    static void registerAdapterClass(const Class& adapterClass);
    // Registers T, made with T(connector), with what T's type says of it.
    template <class T>
    static void registerAdapter(const QString& name, const QString& adapterVersion,
                                const QString& networkExtrasClassName = QString());
    static void unregisterAdapterClass(const QString& name);
    // Nothing for a name that is not registered (a class that is not loaded).
    static std::shared_ptr<const Class> adapterClassNamed(const QString& name);
    // The names of every registered adapter class, sorted; nothing when
    // there is none. Sent with every request as "adapters".
    static std::optional<QStringList> availableAdapterNames();
    static bool classIsAdapterClass(const QString& name);
    static bool classImplementsCurrentAdapterAPI(const QString& name);
    // Makes every request name the adapters registered when it is built.
    static void registerWithRequests();
};

// What an adapter may do beyond the required operations.
class VODMAdNetworkAdapterChangeAdSize {
public:
    virtual ~VODMAdNetworkAdapterChangeAdSize() = default;
    virtual void changeAdSizeTo(const VODAdSize& adSize) = 0;
};

// A registered adapter class: how to make one and what the class tells.
struct VODMAdNetworkAdapter::Class {
    using Factory = std::function<std::unique_ptr<VODMAdNetworkAdapter>(VODMAdNetworkConnector* connector)>;

    QString name;
    Factory factory;
    QString adapterVersion;
    // The class answers the network-extras question; its answer (empty: none).
    bool answersNetworkExtrasClass = true;
    QString networkExtrasClassName;
    // An adapter written against an older interface (no banner request of
    // the current form) is known but never used.
    bool implementsCurrentAdapterAPI = true;
    bool canChangeAdSize = false;

    std::unique_ptr<VODMAdNetworkAdapter> make(VODMAdNetworkConnector* connector) const
    {
        return factory ? factory(connector) : nullptr;
    }
};

template <class T>
void VODMAdNetworkAdapter::registerAdapter(const QString& name, const QString& adapterVersion,
                                           const QString& networkExtrasClassName)
{
    static_assert(std::is_base_of_v<VODMAdNetworkAdapter, T>);
    Class c;
    c.name = name;
    c.factory = [](VODMAdNetworkConnector* connector) -> std::unique_ptr<VODMAdNetworkAdapter> {
        return std::make_unique<T>(connector);
    };
    c.adapterVersion = adapterVersion;
    c.networkExtrasClassName = networkExtrasClassName;
    c.canChangeAdSize = std::is_base_of_v<VODMAdNetworkAdapterChangeAdSize, T>;
    registerAdapterClass(c);
}
