/*
 * Keeps a process-wide registry of adapter classes by name, behind one mutex, filled on first use
 * with the SDK's four adapter classes. Registering copies the class into an immutable shared entry
 * and replaces any entry of the same name. A lookup hands back that shared entry, so a caller
 * keeps its copy even if the name is later unregistered or replaced. Requests read the sorted
 * names through the provider that registerWithRequests installs.
 */
#include "ads/mediation/VODMAdNetworkAdapter.h"

#include "ads/core/VODRequest.h"
#include "ads/mediation/VODMAdapterCustomEvents.h"
#include "ads/mediation/VODMAdapterDudidiRaZavAds.h"
#include "ads/mediation/VODMAdapterHTML.h"
#include "ads/mediation/VODMAdapterIAd.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

namespace {

struct Registry {
    QMutex mutex;
    QMap<QString, std::shared_ptr<const VODMAdNetworkAdapter::Class>> classes;
};

// The SDK's own adapters are there from the first look.
Registry& registry()
{
    // A function-local static is initialised once, even with concurrent first calls. The registry
    // is reached only by pointer and is never deleted here.
    static Registry* r = [] {
        auto* made = new Registry;
        // Built-ins go in through QMap::insert, so two sharing a name would leave the later one.
        for (const VODMAdNetworkAdapter::Class& c :
             {VODMAdapterDudidiRaZavAds::adapterClass(), VODMAdapterCustomEvents::adapterClass(),
              VODMAdapterHTML::adapterClass(), VODMAdapterIAd::adapterClass()})
            made->classes.insert(c.name, std::make_shared<const VODMAdNetworkAdapter::Class>(c));
        return made;
    }();
    return *r;
}

} // namespace

void VODMAdNetworkAdapter::registerAdapterClass(const Class& adapterClass)
{
    // An empty name is dropped silently; nothing is registered.
    if (adapterClass.name.isEmpty())
        return;
    Registry& r = registry();
    QMutexLocker l(&r.mutex);
    r.classes.insert(adapterClass.name, std::make_shared<const Class>(adapterClass));
}

void VODMAdNetworkAdapter::unregisterAdapterClass(const QString& name)
{
    Registry& r = registry();
    QMutexLocker l(&r.mutex);
    r.classes.remove(name);
}

std::shared_ptr<const VODMAdNetworkAdapter::Class> VODMAdNetworkAdapter::adapterClassNamed(const QString& name)
{
    Registry& r = registry();
    QMutexLocker l(&r.mutex);
    // QMap::value gives an empty shared pointer for an unknown name, which classIsAdapterClass
    // reads as "not an adapter".
    return r.classes.value(name);
}

std::optional<QStringList> VODMAdNetworkAdapter::availableAdapterNames()
{
    Registry& r = registry();
    QMutexLocker l(&r.mutex);
    // After every class is unregistered this is nullopt rather than an empty list.
    if (r.classes.isEmpty())
        return std::nullopt;
    return r.classes.keys();
}

bool VODMAdNetworkAdapter::classIsAdapterClass(const QString& name) { return adapterClassNamed(name) != nullptr; }

bool VODMAdNetworkAdapter::classImplementsCurrentAdapterAPI(const QString& name)
{
    const auto c = adapterClassNamed(name);
    // An unregistered name counts as not implementing the current API.
    return c && c->implementsCurrentAdapterAPI;
}

void VODMAdNetworkAdapter::registerWithRequests()
{
    // The lambda reads the registry on each call, so later registrations show up in requests built
    // afterwards.
    VODRequest::setAvailableAdapterNamesProvider([] { return availableAdapterNames(); });
}
