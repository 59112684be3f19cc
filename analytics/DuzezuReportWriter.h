#pragma once
#include "analytics/DuzezuSessionFields.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>
#include <variant>

// Writes session records and whole upload payloads: an envelope about the
// app, the device and its identifiers, the session records, and a CRC-32 of
// everything before it.
class DuzezuReportWriter {
public:
    static constexpr int ProtocolVersion = 27;
    static constexpr int AgentVersion = 118;

    // The session record; nothing when the record holds a corrupt entry.
    static std::optional<QByteArray> sessionRecord(const DuzezuSessionFields& session);

    // What the envelope needs beyond the sending session's own fields.
    struct EnvelopeContext {
        bool previousReportSuccessful = false;
        QDateTime initialTimestamp;
    };
    // An entry is a stored record (bytes) or a session written now.
    using SessionEntry = std::variant<QByteArray, std::shared_ptr<const DuzezuSessionFields>>;

    static QByteArray dataForSessions(const DuzezuSessionFields& sending, const EnvelopeContext& context,
                                      const QList<SessionEntry>& sessions);
};
