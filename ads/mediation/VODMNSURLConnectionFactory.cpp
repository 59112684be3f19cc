/*
 * Hands out URL connections through one process-wide factory. An atomically held pointer can
 * replace it, and when that pointer is null a built-in instance is used, which creates the
 * connection and starts it only when asked to.
 */
#include "ads/mediation/VODMNSURLConnectionFactory.h"

#include <atomic>

namespace {
std::atomic<VODMConnectionFactory*> g_factory{nullptr};
} // namespace

std::unique_ptr<platform::URLConnection> VODMConnectionFactory::connectionWithRequest(
    const platform::URLRequest& request, platform::URLConnectionDelegate* delegate)
{
    // Forwards to the virtual three-argument form with startImmediately true, so an override of
    // that one governs both entry points.
    return connectionWithRequest(request, delegate, true);
}

VODMConnectionFactory& VODMNSURLConnectionFactory::sharedFactory()
{
    static VODMNSURLConnectionFactory builtIn;
    VODMConnectionFactory* f = g_factory.load();
    return f ? *f : builtIn;
}

void VODMNSURLConnectionFactory::setSharedFactory(VODMConnectionFactory* factory)
{
    g_factory.store(factory);
}

std::unique_ptr<platform::URLConnection> VODMNSURLConnectionFactory::connectionWithRequest(
    const platform::URLRequest& request, platform::URLConnectionDelegate* delegate, bool startImmediately)
{
    auto connection = std::make_unique<platform::URLConnection>(request, delegate);
    if (startImmediately)
        connection->start();
    return connection;
}
