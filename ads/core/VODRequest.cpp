/*
 * Builds the parameter dictionary of an ad request from device data, network state, targeting
 * fields, network extras and plug-in hooks. Extras are kept in a map keyed by each object's class
 * name, and the ad server's own extras and the publisher ad server's extras are read through a
 * second interface found by dynamic cast. Hooks are process-wide functions set by outside code and
 * copied out under a mutex before each call. parameters() is not const: it reads additional
 * parameters, and extras marked "_useOnce" are removed by that read, so a second call can give a
 * different dictionary.
 */
#include "ads/core/VODRequest.h"

#include "ads/core/VODApplication.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODMacros.h"

#include <QDate>
#include <QMutex>

#include <mutex>

namespace {

// Key in additional parameters; when its value counts as true, reading the parameters through
// networkExtrasAdditionalParameters() removes the extras.
const QString kUseOnce = QStringLiteral("_useOnce");

// The ad server's own extras when no other implementation is installed.
class RaZavExtras final : public VODAdNetworkExtras, public VODAdNetworkExtrasParameters {
public:
    // Fallback used by setAdditionalParameters() when no factory hook is installed; it reports the
    // same class name, so it fills the same map slot.
    explicit RaZavExtras(std::optional<QVariantMap> p) : parameters_(std::move(p)) {}
    QString extrasClassName() const override { return VODRequest::RaZavExtrasClassName; }
    std::optional<QVariantMap> additionalParameters() const override { return parameters_; }

private:
    std::optional<QVariantMap> parameters_;
};

// Each function stays empty until its setter runs, and an empty function means that the feature is
// off. The mutex guards both setting and copying.
struct Hooks {
    QMutex mutex;
    std::function<std::optional<QStringList>()> adapterNames;
    std::function<QVariant()> analyticsInfo;
    std::function<std::shared_ptr<VODAdNetworkExtras>(const std::optional<QVariantMap>&)> raZavExtras;
    std::function<std::optional<QString>(const QString&)> deviceSignal;
};

// A function-local static is created on first use, and C++ makes that initialization thread-safe.
Hooks& hooks()
{
    static Hooks h;
    return h;
}

// Returns a copy taken under the lock, so the caller runs the hook without holding the mutex, and
// a setter running at the same time cannot change the function being called.
template <class F>
F hook(F Hooks::*field)
{
    QMutexLocker l(&hooks().mutex);
    return hooks().*field;
}

// Null when extras is null or does not implement the parameters interface.
std::shared_ptr<VODAdNetworkExtrasParameters> parametersOf(const std::shared_ptr<VODAdNetworkExtras>& extras)
{
    return std::dynamic_pointer_cast<VODAdNetworkExtrasParameters>(extras);
}

// Strings are trimmed and compared without case: " YES " and "true" are true, "2" is true, "0" and
// "abc" are false (toLongLong gives 0 when parsing fails). Other types follow QVariant::toBool().
bool isTrue(const QVariant& v)
{
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        return s == QLatin1String("yes") || s == QLatin1String("true") || s.toLongLong() != 0;
    }
    return v.toBool();
}

} // namespace

// Each setter replaces any earlier provider; passing an empty function turns the hook off again.
void VODRequest::setAvailableAdapterNamesProvider(std::function<std::optional<QStringList>()> provider)
{
    QMutexLocker l(&hooks().mutex);
    hooks().adapterNames = std::move(provider);
}

void VODRequest::setAnalyticsInfoProvider(std::function<QVariant()> provider)
{
    QMutexLocker l(&hooks().mutex);
    hooks().analyticsInfo = std::move(provider);
}

void VODRequest::setRaZavExtrasFactory(
    std::function<std::shared_ptr<VODAdNetworkExtras>(const std::optional<QVariantMap>&)> factory)
{
    QMutexLocker l(&hooks().mutex);
    hooks().raZavExtras = std::move(factory);
}

void VODRequest::setDeviceSignalProvider(std::function<std::optional<QString>(const QString&)> provider)
{
    QMutexLocker l(&hooks().mutex);
    hooks().deviceSignal = std::move(provider);
}

VODRequest::VODRequest()
{
    // Every construction calls initialize(), but only the first call in the process does any work.
    initialize();
}

std::shared_ptr<VODRequest> VODRequest::request()
{
    return std::make_shared<VODRequest>();
}

void VODRequest::initialize()
{
    static std::once_flag once;
    std::call_once(once, [] {
        VODApplication::sharedApplication().runEarlyActivities();
        // An empty identifier leads to the advertising-tracking hint instead of the test-device
        // line.
        if (VODDevice::isOSAtLeastMajor(6, 0, 0)) {
            const QString identifier = VODDevice::currentDevice().deviceIdentifier();
            if (!identifier.isEmpty())
                VODMacros::pubLog(QStringLiteral("To get test ads on this device, call: request.testDevices = @[ %1 ];")
                                      .arg(QStringLiteral("@\"%1\"").arg(identifier)));
            else
                VODMacros::pubLog(QStringLiteral(
                    "Advertising tracking may be disabled. To get test ads on this device, enable advertising tracking."));
        } else {
            VODMacros::pubLog(QStringLiteral("Test ads are only available on iOS 6+."));
        }
    });
}

const QString& VODRequest::sdkVersion()
{
    // Built once from the header constants, which gives "vure-sdk-i-v6.12.0".
    static const QString version = QStringLiteral("vure-sdk-i-v%1.%2.%3")
                                       .arg(kVODSDKMajorVersion)
                                       .arg(kVODSDKMinorVersion)
                                       .arg(kVODSDKPatchVersion);
    return version;
}

int VODRequest::requestTypeFromString(const QString& type)
{
    // Matches are exact and case-sensitive; any other text, including the empty string, gives 0.
    if (type == QLatin1String("razav"))
        return 2;
    if (type == QLatin1String("vez"))
        return 3;
    if (type == QLatin1String("textads"))
        return 1;
    return 0;
}

// The location is copied through copy(), so copies do not share it, while the extras map copies
// shared_ptrs, so copies share the extras objects. Every other member is copied by value.
VODRequest::VODRequest(const VODRequest& other)
    : testing_(other.testing_), mediationExtras_(other.mediationExtras_), testDevices_(other.testDevices_),
      gender_(other.gender_), birthday_(other.birthday_), keywords_(other.keywords_), contentURL_(other.contentURL_),
      networkExtrasMap_(other.networkExtrasMap_), location_(other.location_ ? other.location_->copy() : nullptr),
      childDirectedTreatment_(other.childDirectedTreatment_), privateMediationExtras_(other.privateMediationExtras_),
      formatParameters_(other.formatParameters_), responseType_(other.responseType_)
{
}

VODRequest& VODRequest::operator=(const VODRequest& other)
{
    if (this == &other)
        return *this;
    testing_ = other.testing_;
    mediationExtras_ = other.mediationExtras_;
    testDevices_ = other.testDevices_;
    gender_ = other.gender_;
    birthday_ = other.birthday_;
    keywords_ = other.keywords_;
    contentURL_ = other.contentURL_;
    networkExtrasMap_ = other.networkExtrasMap_;
    location_ = other.location_ ? other.location_->copy() : nullptr;
    childDirectedTreatment_ = other.childDirectedTreatment_;
    privateMediationExtras_ = other.privateMediationExtras_;
    formatParameters_ = other.formatParameters_;
    responseType_ = other.responseType_;
    return *this;
}

QString VODRequest::description() const
{
    // Each optional part begins with a newline and is left out when unset; gender shows only for
    // male or female.
    QString gender;
    if (gender_ == kVODGenderFemale)
        gender = QStringLiteral("\ngender:Female");
    else if (gender_ == kVODGenderMale)
        gender = QStringLiteral("\ngender:Male");
    const QString birthday = birthday_ ? QStringLiteral("\nbirthday:%1").arg(birthday_->toString(Qt::ISODate)) : QString();
    const QString location = location_ ? QStringLiteral("\nlocation:%1").arg(location_->description()) : QString();
    const QString keywords = keywords_ ? QStringLiteral("\nkeywords:(%1)").arg(keywords_->join(QStringLiteral(", "))) : QString();
    QString additional;
    // The extras are read directly rather than through networkExtrasAdditionalParameters(), so
    // describing a request never consumes use-once parameters.
    if (auto extras = parametersOf(adNetworkExtrasFor(RaZavExtrasClassName)))
        if (auto params = extras->additionalParameters())
            additional = QStringLiteral("\nadditionalParameters:%1").arg(platform::describeVariant(*params));
    return QStringLiteral("<VODRequest %1: %2%3%4%5%6>")
        .arg(QStringLiteral("0x") + QString::number(quintptr(this), 16), gender, birthday, location, keywords, additional);
}

void VODRequest::registerAdNetworkExtras(std::shared_ptr<VODAdNetworkExtras> extras)
{
    // A null argument is logged and ignored, so the map never holds null values.
    if (!extras) {
        VODMacros::pubLog(QStringLiteral("Must specify extras for %1.").arg(QStringLiteral("registerAdNetworkExtras:")));
        return;
    }
    // One slot per class name: registering a second extras object of the same class replaces the
    // first.
    networkExtrasMap_[extras->extrasClassName()] = std::move(extras);
}

std::shared_ptr<VODAdNetworkExtras> VODRequest::adNetworkExtrasFor(const QString& className) const
{
    auto it = networkExtrasMap_.find(className);
    return it == networkExtrasMap_.end() ? nullptr : it->second;
}

void VODRequest::removeAdNetworkExtrasFor(const QString& className)
{
    networkExtrasMap_.erase(className);
}

std::shared_ptr<VODAdNetworkExtras> VODRequest::networkExtras() const
{
    // The publisher ad server's extras take precedence over the ad server's own.
    if (auto vez = adNetworkExtrasFor(VEZExtrasClassName))
        return vez;
    return adNetworkExtrasFor(RaZavExtrasClassName);
}

std::optional<QVariantMap> VODRequest::networkExtrasAdditionalParameters()
{
    // The publisher ad server's parameters are returned as they are; "_useOnce" is honoured only
    // for the ad server's own extras.
    if (auto vez = parametersOf(adNetworkExtrasFor(VEZExtrasClassName)))
        return vez->additionalParameters();
    auto raZav = parametersOf(adNetworkExtrasFor(RaZavExtrasClassName));
    if (!raZav)
        return std::nullopt;
    std::optional<QVariantMap> params = raZav->additionalParameters();
    // Example: parameters {"_useOnce":"1","a":"b"} are returned once, still holding the "_useOnce"
    // key, and the extras are removed, so the next call returns nothing.
    if (params && isTrue(params->value(kUseOnce)))
        removeAdNetworkExtrasFor(RaZavExtrasClassName);
    return params;
}

void VODRequest::setAdditionalParameters(const std::optional<QVariantMap>& parameters)
{
    // With a factory (see VODRaZavExtras::registerWithRequests) its object is used; otherwise the
    // local fallback is. Unset parameters still register extras, and those extras then report
    // none.
    auto factory = hook(&Hooks::raZavExtras);
    std::shared_ptr<VODAdNetworkExtras> extras =
        factory ? factory(parameters) : std::make_shared<RaZavExtras>(parameters);
    registerAdNetworkExtras(std::move(extras));
}

QString VODRequest::genderString() const
{
    // The codes are the enum values as text. Unknown gives a null string, so parameters() leaves
    // "cust_gender" out.
    if (gender_ == kVODGenderFemale)
        return QStringLiteral("2");
    if (gender_ == kVODGenderMale)
        return QStringLiteral("1");
    return QString();
}

void VODRequest::setBirthdayWithMonth(int month, int day, int year)
{
    // An impossible date such as month 2, day 30 clears the birthday instead of storing it; a
    // valid one is kept as the start of that day.
    const QDate date(year, month, day);
    if (date.isValid())
        birthday_ = date.startOfDay();
    else
        birthday_.reset();
}

QString VODRequest::birthdayString() const
{
    // Example: 7 March 1990 gives "19900307".
    return birthday_ && birthday_->isValid() ? birthday_->toString(QStringLiteral("yyyyMMdd")) : QString();
}

QString VODRequest::contentURLString() const
{
    const QString trimmed = contentURL_.trimmed();
    // Whitespace-only text becomes a null string, not an empty one, so parameters() leaves "url"
    // out.
    return trimmed.isEmpty() ? QString() : trimmed;
}

void VODRequest::setLocationWithLatitude(float latitude, float longitude, float accuracy)
{
    location_ = VODLocation::initWithLatitude(latitude, longitude, accuracy);
}

void VODRequest::setLocationWithDescription(const QString& description)
{
    location_ = VODLocation::initWithLocationDescription(description);
}

void VODRequest::addKeyword(const QString& keyword)
{
    // Empty keywords are dropped; the list is created on the first keyword, and duplicates are
    // kept.
    if (keyword.isEmpty())
        return;
    if (!keywords_)
        keywords_ = QStringList();
    keywords_->append(keyword);
}

void VODRequest::tagForChildDirectedTreatment(bool childDirected)
{
    childDirectedTreatment_ = childDirected;
}

std::optional<QVariantMap> VODRequest::analyticsIDs() const
{
    auto provider = hook(&Hooks::analyticsInfo);
    if (!provider)
        return std::nullopt;
    const QVariant info = provider();
    // The provider must return a map; any other value, including an invalid one, counts as none.
    if (info.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return info.toMap();
}

bool VODRequest::isATestDevice() const
{
    if (!testDevices_)
        return false;
    // The identifier is read only on OS version 6 or later, so older systems never count as test
    // devices.
    const QString identifier =
        VODDevice::isOSAtLeastMajor(6, 0, 0) ? VODDevice::currentDevice().deviceIdentifier() : QString("");
    for (const QVariant& d : *testDevices_)
        if (d.typeId() == QMetaType::QString && !d.toString().isEmpty() && d.toString() == identifier)
            return true;
    return false;
}

void VODRequest::addVEZParameters(QVariantMap& parameters) const
{
    auto vez = parametersOf(adNetworkExtrasFor(VEZExtrasClassName));
    if (!vez)
        return;
    // Sent only when the trimmed identifier is not empty.
    const QString ppid = vez->publisherProvidedID().trimmed();
    if (!ppid.isEmpty())
        parameters.insert(QStringLiteral("ppid"), ppid);
}

QVariantMap VODRequest::parameters()
{
    // Device parameters come first; any later insert with the same key overwrites the device's
    // value.
    QVariantMap p = VODDevice::currentDevice().parameters();

    // "adapters" is added only when a provider is installed and it returns a list.
    if (auto provider = hook(&Hooks::adapterNames))
        if (std::optional<QStringList> names = provider())
            p.insert(QStringLiteral("adapters"), *names);
    p.insert(QStringLiteral("js"), sdkVersion());
    if (std::shared_ptr<VODNetwork> network = VODDevice::currentDevice().network()) {
        const QString net = network->networkTypeString();
        // The type strings are null for Unknown and NotReachable, so these keys are left out then.
        if (!net.isNull())
            p.insert(QStringLiteral("net"), net);
        const QString last = network->lastKnownNetworkTypeString();
        if (!last.isNull())
            p.insert(QStringLiteral("net_last"), last);
    }
    if (testing_)
        p.insert(QStringLiteral("testing"), QStringLiteral("1"));
    if (isATestDevice())
        p.insert(QStringLiteral("adtest"), QStringLiteral("on"));
    // This read can remove use-once extras from the request.
    if (std::optional<QVariantMap> extras = additionalParameters())
        p.insert(QStringLiteral("extras"), *extras);
    if (mediationExtras_)
        p.insert(QStringLiteral("mediation_extras"), *mediationExtras_);
    if (const QString g = genderString(); !g.isNull())
        p.insert(QStringLiteral("cust_gender"), g);
    if (const QString b = birthdayString(); !b.isNull())
        p.insert(QStringLiteral("cust_age"), b);
    if (keywords_)
        p.insert(QStringLiteral("kw"), *keywords_);
    // Added only when the flag was set, as "1" or "0".
    if (childDirectedTreatment_)
        p.insert(QStringLiteral("tag_for_child_directed_treatment"),
                 *childDirectedTreatment_ ? QStringLiteral("1") : QStringLiteral("0"));
    if (const QString url = contentURLString(); !url.isNull())
        p.insert(QStringLiteral("url"), url);
    if (location_)
        if (std::optional<QVariantMap> uule = location_->dictionaryRepresentation())
            p.insert(QStringLiteral("uule"), *uule);
    if (std::optional<QVariantMap> ids = analyticsIDs())
        p.insert(QStringLiteral("analytics_join_id"), *ids);

    // Device signals: "ms=<value>".
    auto signal = hook(&Hooks::deviceSignal);
    // Without a hook, "ms=5" is used.
    const std::optional<QString> ms = signal ? signal(sdkVersion()) : std::optional<QString>(QStringLiteral("ms=%1").arg(5));
    if (ms) {
        // Only the first two pieces count, and both must be non-empty: "ms=ab=c" inserts "ms" with
        // "ab", and "ms=" inserts nothing.
        const QStringList pieces = ms->split(QLatin1Char('='));
        if (pieces.size() >= 2 && !pieces[0].isEmpty() && !pieces[1].isEmpty())
            p.insert(pieces[0], pieces[1]);
    }

    addVEZParameters(p);

    if (formatParameters_) {
        QStringList formats;
        for (const QVariant& f : *formatParameters_) {
            // Entries that are not maps, or that have no "format" key, give an invalid value and
            // are skipped.
            const QVariant format = f.toMap().value(QStringLiteral("format"));
            // Native formats are numbers; texts are taken as they are.
            if (format.typeId() == QMetaType::QString || (vod_isNumberValue(format) && format.typeId() != QMetaType::Bool))
                formats.append(format.toString());
        }
        // Example: formats "6" and 2, plus a boolean, give "6,2".
        const QString joined = formats.join(QLatin1Char(','));
        // The native keys are sent only together, and only when some format was found and a
        // non-zero response type is set.
        if (!joined.isEmpty() && responseType_ != 0) {
            p.insert(QStringLiteral("native_templates"), joined);
            p.insert(QStringLiteral("native_version"), responseType_);
        }
    }
    return p;
}
