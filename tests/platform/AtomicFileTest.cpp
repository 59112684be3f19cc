/*
 * Checks that saving replaces a file whole or not at all. A write cut short by a lowered file size
 * limit, or refused because a symbolic link sits at the name, must report an error. It must also
 * leave the old contents, the link target's mode and the folder's file list as they were. The
 * writers exercised are KeyedArchive::writeFile, the file keychain store, writeFileAtomically and
 * the local notification store. FileSizeLimit lowers the limit only inside its scope, so every
 * save after it has room again.
 */
#include "tests/common/TestSupport.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/LocalNotification.h"
#include "platform/media/LocalNotificationStore.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile f(path);
    // A missing file reads as a marker text, so the comparison fails instead of matching an empty
    // file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A one-entry CBOR map; the length of the text sets how many bytes the save needs.
QCborMap record(const QString& text)
{
    QCborMap m;
    m.insert(QStringLiteral("session"), text);
    return m;
}

// A full disk: the write of the new contents fails part-way or at once.
TEST(AtomicFile, AFailedWriteKeepsThePreviousFileWhole)
{
    QTemporaryDir dir;
    // The file starts with a small record that the failed saves below must not disturb.
    const QString path = dir.path() + QStringLiteral("/DuzezuSenderIndex.info");
    ASSERT_TRUE(platform::KeyedArchive::writeFile(path, record(QStringLiteral("the session that must not be lost"))));
    const QByteArray before = contents(path);

    // With room 0 the write fails at once. With room 10 a few bytes go through, so the cut comes
    // part-way into the 4000-character record.
    for (rlim_t room : {rlim_t(0), rlim_t(10)}) {
        SCOPED_TRACE(room);
        QString error;
        bool written = true;
        {
            // The limit holds only inside this block, and its end restores it before the checks
            // read and list files.
            testsupport::FileSizeLimit full(room);
            written = platform::KeyedArchive::writeFile(path, record(QString(4000, u'n')), &error);
        }
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(contents(path), before);
        // Hidden files are listed too, so a leftover temporary file would show as a second entry.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("DuzezuSenderIndex.info")})
            << "no temporary file left behind";
    }
    // With room again the save goes through.
    ASSERT_TRUE(platform::KeyedArchive::writeFile(path, record(QStringLiteral("next"))));
    EXPECT_EQ(platform::KeyedArchive::readFile(path).value, QCborValue(record(QStringLiteral("next"))));
}

TEST(AtomicFile, TheKeychainFileKeepsItsItemsWhenASaveFails)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/keychain.items");
    const platform::KeychainQuery query{QStringLiteral("svc"), QByteArray("acct"), std::nullopt};
    {
        platform::FileKeychainStore store(path);
        ASSERT_EQ(store.add({QStringLiteral("svc"), "acct", "acct", "first value", QStringLiteral("WhenUnlocked")}),
                  platform::KeychainStore::Success);
        // With no room, updating the item to 4000 bytes must report IoError.
        testsupport::FileSizeLimit full(0);
        EXPECT_EQ(store.update(query, QByteArray(4000, 'v')), platform::KeychainStore::IoError);
    }
    // A fresh store reads the file from disk, so this checks what was saved, not the first store's
    // memory.
    platform::FileKeychainStore reopened(path);
    QByteArray data;
    ASSERT_EQ(reopened.copyMatching(query, &data), platform::KeychainStore::Success);
    EXPECT_EQ(data, QByteArray("first value"));
    // The keychain file must have neither group nor other read permission.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

// A file of the user's that a link at the name points to, and the mode it
// has: a write to the name must leave both as they were.
struct LinkedFile {
    // Writes known text and sets mode 0644. A write that went through a link would then show as
    // changed text or mode.
    explicit LinkedFile(const QString& path) : path(path)
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);
    }
    // Returns only the permission bits (mask 07777), or 0 when stat fails.
    mode_t mode() const
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    QString path;
    QByteArray text = "the user's own notes";
};

TEST(AtomicFile, ALinkAtTheNameIsRefusedAndNotFollowed)
{
    QTemporaryDir dir;
    const LinkedFile mine(dir.filePath(QStringLiteral("notes.txt")));
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    // Links at one name: to the user's file, written with or without an explicit mode, and to a
    // path that does not exist.
    const struct {
        const char* name;
        QString target;
        std::optional<QFileDevice::Permissions> permissions;
    } cases[] = {
        {"to a file of the user's", mine.path, std::nullopt},
        {"to a file of the user's, written owner-only", mine.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner},
        {"to no file", missing, std::nullopt},
    };
    const QString name = dir.filePath(QStringLiteral("list.cbor"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's link is removed, so each case starts with only its own link.
        QFile::remove(name);
        ASSERT_TRUE(QFile::link(c.target, name));
        QString error;
        // The owner-only case also checks that no chmod reaches the target through the link.
        EXPECT_FALSE(platform::writeFileAtomically(name, "the list", &error, c.permissions));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(contents(mine.path), mine.text);
        EXPECT_EQ(mine.mode(), mode_t(0644));
        EXPECT_FALSE(QFileInfo::exists(missing)) << "nothing is made where the link points";
        EXPECT_TRUE(QFileInfo(name).isSymLink());
        // Two entries are expected: the user's file and the link. A third would be a leftover
        // temporary file.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2) << "no temporary file left behind";
    }
}

// The list of notifications cannot be written in its place, so its spare
// copy goes to the runtime folder: a link planted at that name is not
// followed either.
TEST(AtomicFile, TheSpareCopyOfTheNotificationListFollowsNoLink)
{
    testsupport::DataDir data;
    QTemporaryDir elsewhere;
    const LinkedFile mine(elsewhere.filePath(QStringLiteral("notes.txt")));
    // A folder at the list's own name makes its normal save fail, sending the store to the spare
    // path.
    ASSERT_TRUE(QDir(data.path()).mkdir(QStringLiteral("LocalNotifications.cbor")));
    QString spare;
    {
        platform::LocalNotificationStore store;
        spare = store.fallbackPath();
        ASSERT_FALSE(spare.isEmpty());
        QFile::remove(spare);
        // The spare name becomes a link to the user's file before anything is scheduled.
        ASSERT_TRUE(QFile::link(mine.path, spare));
        platform::LocalNotification n;
        n.fireDate = QDateTime::currentDateTime().addSecs(3600);
        n.alertBody = QStringLiteral("Wake up");
        store.scheduleLocalNotification(n);
        store.synchronize();
        // The notification stays in memory although no file could take it.
        EXPECT_EQ(store.scheduledLocalNotifications().size(), 1) << "still kept in memory";
    } // and tried once more as the store goes
    EXPECT_EQ(contents(mine.path), mine.text);
    EXPECT_EQ(mine.mode(), mode_t(0644));
    EXPECT_TRUE(QFileInfo(spare).isSymLink());
    QFile::remove(spare);
}

// A write that the file size limit cuts short says why, as one that
// cannot start does: "File too large", not "Unknown error".
TEST(AtomicFile, AWritePastTheFileSizeLimitIsLoggedAsFileTooLarge)
{
    testsupport::DataDir data;
    // Room 0 stops the save before it starts. 64 and 4096 let it start but cut it short, since a
    // 6000-character body needs more.
    for (rlim_t room : {rlim_t(0), rlim_t(64), rlim_t(4096)}) {
        SCOPED_TRACE(room);
        platform::LocalNotificationStore notifications;
        platform::LocalNotification n;
        n.fireDate = QDateTime::currentDateTime().addDays(1);
        n.alertBody = QString(6000, u'w');
        testsupport::ConsoleCapture console;
        {
            testsupport::FileSizeLimit full(room);
            notifications.scheduleLocalNotification(n);
            notifications.synchronize();
        }
        // The log must give the size-limit error's text, not a generic one.
        EXPECT_TRUE(console.contains(QStringLiteral("File too large"))) << console.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(console.contains(QStringLiteral("Unknown error"))) << console.lines().join(QLatin1Char('\n')).toStdString();
        // Cancelling empties the store, so the next room value starts without this notification.
        notifications.cancelAllLocalNotifications();
    }
}

} // namespace
