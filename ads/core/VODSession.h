#pragma once
#include <QString>
#include <QtGlobal>

// The SDK session: one 64-bit identifier per process, sent as "session_id".
class VODSession {
public:
    VODSession();
    quint64 sessionID() const { return sessionID_; }
    void setSessionID(quint64 id) { sessionID_ = id; }
    // Unsigned decimal text of the identifier.
    QString sessionIDAsString() const;

private:
    quint64 sessionID_;
};

// Bytes 8-15 (little-endian) of the MD5 of a fresh random UUID.
quint64 VODSessionGenerateSessionID();
