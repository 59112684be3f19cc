#pragma once
#include <QString>

#include <functional>
#include <memory>

namespace platform {

class DispatchQueue;

// Reachability flags of a host, as the phone platform reports them.
enum NetworkReachabilityFlag : quint32 {
    kNetworkReachabilityFlagsTransientConnection = 1u << 0,
    kNetworkReachabilityFlagsReachable = 1u << 1,
    kNetworkReachabilityFlagsConnectionRequired = 1u << 2,
    kNetworkReachabilityFlagsIsWWAN = 1u << 18,
};

// Watches whether a host can be reached and reports flag changes on a
// dispatch queue. The desktop source maps QNetworkInformation (reachable
// with an unknown medium when no backend loads); tests install a source
// whose flags they set.
class NetworkReachability {
public:
    using Callback = std::function<void(quint32 flags)>;

    virtual ~NetworkReachability() = default;

    // A reachability object for a host name; nullptr when none can be made.
    static std::unique_ptr<NetworkReachability> createWithName(const QString& host);

    // Attaches to a queue (callbacks run there); false on failure.
    virtual bool setDispatchQueue(std::shared_ptr<DispatchQueue> queue) = 0;
    // Installs the callback (empty removes it); false on failure.
    virtual bool setCallback(Callback callback) = 0;
    virtual quint32 flags() const = 0;

    // Tests: every reachability object made from now on is driven by
    // the fake source; nullptr restores the desktop.
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::unique_ptr<NetworkReachability> create(const QString& host) = 0;
    };
    static void setSource(Source* source);
};

// A source whose objects all report the flags set here.
class FakeNetworkReachabilitySource final : public NetworkReachability::Source {
public:
    FakeNetworkReachabilitySource();
    ~FakeNetworkReachabilitySource() override;
    std::unique_ptr<NetworkReachability> create(const QString& host) override;
    // Sets the flags and calls every live object's callback on its queue;
    // objects made afterwards report them first when their callback is set.
    void setFlags(quint32 flags);
    int created() const;
    // Make the next create() fail (nullptr), or attaching fail.
    bool failCreate = false;
    bool failAttach = false;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace platform
