#pragma once
#include <QString>
#include <QUrl>

#include <optional>

// Mediation ping URL templates ("@gw_...@" macros) and their expansion.
class VODMUtilities {
public:
    // Default templates on the mediation ping server (setting
    // "mediation_ping_host").
    static QString defaultNoFillURLTemplate();
    static QString defaultImpressionURLTemplate();
    static QString defaultClickURLTemplate();

    // Fills the macros of the template with the values percent-escaped;
    // nothing when the text is empty. A null value leaves its macro as it
    // stands.
    static std::optional<QUrl> mediationURLFrom(const QString& urlTemplate, const QString& adLocationID,
                                                bool adNetworkRefresh, const QString& allocationID,
                                                const QString& adNetworkID, const QString& qData,
                                                const QString& sessionID, const QString& sequenceNumber,
                                                const QString& exitCodes, const QString& durations);
};
