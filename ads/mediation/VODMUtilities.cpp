/*
 * Builds the mediation ping URLs. The default templates put a configurable host in front of a
 * fixed path and query of "@gw_...@" macros. mediationURLFrom then replaces each macro with a
 * percent-escaped value and returns the result only when it parses as a valid URL.
 */
#include "ads/mediation/VODMUtilities.h"

#include "ads/core/NSMutableString+VODReplaceContentAdditions.h"
#include "ads/core/VODRequest.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/PercentEncoding.h"

namespace {

QString pingHost()
{
    // The host comes from the platform setting, with the built-in name as its default.
    return platform::Config::value(QStringLiteral("mediation_ping_host"), QStringLiteral("mediation.dudidi.com"));
}

QString templateFor(const char* pathAndQuery)
{
    // Always plain http; the path and query are appended after the host with no separator added.
    return QStringLiteral("http://%1%2").arg(pingHost(), QString::fromLatin1(pathAndQuery));
}

} // namespace

QString VODMUtilities::defaultNoFillURLTemplate()
{
    return templateFor("/nofill?ad_loc=@gw_adlocid@&qdata=@gw_qdata@&js=@gw_sdkver@&session_id=@gw_sessid@"
                       "&seq_num=@gw_seqnum@&aec=@gw_aec@&adt=@gw_adt@");
}

QString VODMUtilities::defaultImpressionURLTemplate()
{
    return templateFor("/imp?ad_loc=@gw_adlocid@&qdata=@gw_qdata@&ad_network_id=@gw_adnetid@&js=@gw_sdkver@"
                       "&session_id=@gw_sessid@&seq_num=@gw_seqnum@&nr=@gw_adnetrefresh@&adt=@gw_adt@&aec=@gw_aec@");
}

QString VODMUtilities::defaultClickURLTemplate()
{
    return templateFor("/clk?ad_loc=@gw_adlocid@&qdata=@gw_qdata@&ad_network_id=@gw_adnetid@&js=@gw_sdkver@"
                       "&session_id=@gw_sessid@&seq_num=@gw_seqnum@&nr=@gw_adnetrefresh@");
}

std::optional<QUrl> VODMUtilities::mediationURLFrom(const QString& urlTemplate, const QString& adLocationID,
                                                    bool adNetworkRefresh, const QString& allocationID,
                                                    const QString& adNetworkID, const QString& qData,
                                                    const QString& sessionID, const QString& sequenceNumber,
                                                    const QString& exitCodes, const QString& durations)
{
    QString text = urlTemplate;
    // Each macro is paired with its value. gw_devid gets an empty but non-null string, so its
    // macro is always replaced by nothing, while a null argument leaves its own macro in the text.
    // The refresh flag becomes "1" or "0".
    const std::pair<const char*, QString> macros[] = {
        {"gw_adlocid", adLocationID},
        {"gw_qdata", qData},
        {"gw_sdkver", VODRequest::sdkVersion()},
        {"gw_sessid", sessionID},
        {"gw_seqnum", sequenceNumber},
        {"gw_devid", QString("")},
        {"gw_adnetrefresh", adNetworkRefresh ? QStringLiteral("1") : QStringLiteral("0")},
        {"gw_adnetid", adNetworkID},
        {"gw_allocid", allocationID},
        {"gw_aec", exitCodes},
        {"gw_adt", durations},
    };
    // Each value is one query value: percent-escaped, so that "&", "#" or
    // "=" in data can neither add parameters nor cut the URL short.
    for (const auto& [keyword, value] : macros)
        if (!value.isNull())
            vod_replaceAtQuotedKeywordPattern(text, QString::fromLatin1(keyword),
                                              platform::percentEscapedQueryValue(value));
    // An empty template yields nothing; macros left unreplaced do not stop a URL from being built.
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text);
    // Text that QUrl cannot parse as valid yields nothing rather than a broken URL.
    if (!url.isValid())
        return std::nullopt;
    return url;
}
