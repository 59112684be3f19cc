#pragma once
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

// A statement on a store file an app process wrote, over a connection of the
// test's own: the first column of its rows.
inline QStringList storeRows(const QString& file, const QString& sql, const QVariantList& values = {})
{
    QStringList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("store-file"));
        db.setDatabaseName(file);
        db.open();
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        q.exec();
        while (q.next())
            rows << q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("store-file"));
    return rows;
}

// The same rows joined with '|'.
inline QString queryStore(const QString& file, const QString& sql, const QVariantList& values = {})
{
    return storeRows(file, sql, values).join(QLatin1Char('|'));
}

// How many times the app has run on the store.
inline QString storedRunCount(const QString& file)
{
    return queryStore(file, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'"));
}

// A one-time alarm "Wake up" (the sound "Classic") due at `due`'s minute,
// saved at `saved`.
inline void storeOneTimeAlarm(const QString& file, const QDateTime& due, const QDateTime& saved)
{
    storeRows(file,
              QStringLiteral("INSERT INTO Alarm (ID, IsEnabled, Name, Time, RepeatDays, Sound, Music, SelectedSoundType, Volume, "
                             "ShouldVibrate, ShuffleiPodMusic, SoundFadeInMins, SnoozeMins, SnoozeCounter, LastSaveDateTime, "
                             "AutoSnoozeSecs, AutoSnoozeTotalTimes, AutoSnoozeExecutedTimes) "
                             "VALUES (1, 1, 'Wake up', ?, '0000000', 'Classic', '', 1, 0.8, 0, 0, -1, 10, 0, ?, -1, 5, 0)"),
              {due.time().toString(QStringLiteral("HH:mm:00")), saved.toUTC().toString(Qt::ISODateWithMs)});
}
