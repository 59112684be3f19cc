/*
 * Gives each session a random 64-bit identifier at construction, taken from an MD5 digest of a
 * fresh UUID, and renders it as unsigned decimal text.
 */
#include "ads/core/VODSession.h"

#include <QCryptographicHash>
#include <QUuid>
#include <QtEndian>

VODSession::VODSession() : sessionID_(VODSessionGenerateSessionID()) {}

QString VODSession::sessionIDAsString() const { return QString::number(sessionID_); }

quint64 VODSessionGenerateSessionID()
{
    const QByteArray uuid = QUuid::createUuid().toRfc4122();
    const QByteArray digest = QCryptographicHash::hash(uuid, QCryptographicHash::Md5);
    return qFromLittleEndian<quint64>(digest.constData() + 8);
}
