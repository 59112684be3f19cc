/*
 * Declares the interface that loaders get connections through and the default factory with its
 * shared, swappable instance; the default's two-argument call always starts the connection.
 */
#pragma once
#include "platform/foundation/URLConnection.h"

#include <memory>

// Where the SDK's HTTP loaders get their connections.
class VODMConnectionFactory {
public:
    virtual ~VODMConnectionFactory() = default;
    // Started at once.
    virtual std::unique_ptr<platform::URLConnection> connectionWithRequest(const platform::URLRequest& request,
                                                                         platform::URLConnectionDelegate* delegate);
    // The one method a factory must supply; with startImmediately false the connection comes back
    // unstarted, and its holder calls start.
    virtual std::unique_ptr<platform::URLConnection> connectionWithRequest(const platform::URLRequest& request,
                                                                         platform::URLConnectionDelegate* delegate,
                                                                         bool startImmediately) = 0;
};

// The setter stores only a raw pointer, so a replacement must outlive every later sharedFactory()
// caller or be cleared with nullptr before it goes.
class VODMNSURLConnectionFactory : public VODMConnectionFactory {
public:
    // The process-wide factory.
    static VODMConnectionFactory& sharedFactory();
    // Replaces it (not owned; nullptr restores the built-in one).
    static void setSharedFactory(VODMConnectionFactory* factory);

    using VODMConnectionFactory::connectionWithRequest;
    // The using-declaration above keeps the two-argument overload visible here; without it, this
    // override would hide it.
    std::unique_ptr<platform::URLConnection> connectionWithRequest(const platform::URLRequest& request,
                                                                 platform::URLConnectionDelegate* delegate,
                                                                 bool startImmediately) override;
};
