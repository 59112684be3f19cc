// A mediation response as the ad server sends it: the JSON configuration of
// a waterfall, read into its settings and network entries, printed, and its
// ping templates expanded with the values it brought.
#include "fuzz/FuzzSupport.h"

#include "ads/core/VODMacros.h"
#include "ads/mediation/VODMConfig.h"
#include "ads/mediation/VODMUtilities.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::initialise(argc, argv);
    return 0;
}

namespace {

// Expands each template through mediationURLFrom with the config's app key and qdata, the entry's
// allocation and network IDs (empty strings when entry is nullptr), and fixed values for the
// remaining arguments. An absent list counts as empty.
void expand(const std::optional<QStringList>& templates, const VODMConfig& config, const VODMAdNetworkConfig* entry)
{
    for (const QString& t : templates.value_or(QStringList())) {
        // A null template is skipped, but an empty non-null one is still expanded.
        if (t.isNull())
            continue;
        (void)VODMUtilities::mediationURLFrom(t, config.appKey(), true, entry ? entry->allocationID() : QString(),
                                              entry ? entry->networkID() : QString(), config.qdata(),
                                              QStringLiteral("7"), QStringLiteral("1"), QStringLiteral("1,0"),
                                              QStringLiteral("12,30"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<QVariantMap> dictionary =
        VODMacros::readJsonIntoDictionary(QString::fromUtf8(fuzzsupport::bytes(data, size)));
    // When no dictionary comes back, the run ends here.
    if (!dictionary)
        return 0;
    (void)VODMConfig::peekAdTypeFromConfig(*dictionary);
    platform::Error error;
    const std::shared_ptr<VODMConfig> config = VODMConfig::initWithAppKey(QStringLiteral("fuzz-unit"), dictionary, &error);
    // On failure only the error's description is exercised.
    if (!config) {
        (void)error.localizedDescription();
        return 0;
    }
    (void)config->description();
    // Config-level lists are expanded without an entry, and each entry's impression list with that
    // entry, so both ID paths of expand run.
    expand(config->impressionURLs(), *config, nullptr);
    expand(config->clickURLs(), *config, nullptr);
    expand(config->noFillURLs(), *config, nullptr);
    for (const auto& entry : config->adNetworkConfigs()) {
        (void)entry->publisherID();
        (void)entry->description();
        expand(entry->impressionURLs(), *config, entry.get());
    }
    return 0;
}
