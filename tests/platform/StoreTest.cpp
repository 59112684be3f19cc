/*
 * Tests the object store that keeps records in an SQLite file, and the conversions of values to
 * and from the forms the file holds. Each test builds a PersistentStoreCoordinator from a
 * ManagedObjectModel and a file path, then works through a ManagedObjectContext that inserts,
 * fetches, edits, deletes, rolls back and saves records. Most tests also open the same file
 * through a separately named QSqlDatabase connection that acts as another program. That connection
 * writes, holds or damages the file, and the test checks what the context then reports.
 * PartialFetchTest seeds three items and fetches only some attributes. BackgroundFetchTest checks
 * rows read on another thread and then handed to a context's fetch.
 */
#include "tests/common/HeldStore.h"
#include "tests/common/SmallFileSystem.h"
#include "tests/common/TestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/store/Store.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// The one entity Item has one attribute of each kind these tests use. The attribute order must
// match the `columns` lists below, because those tests index `attributes[i]` by position.
ManagedObjectModel testModel()
{
    return {QStringLiteral("Test"),
            {{QStringLiteral("Item"),
              {{QStringLiteral("N"), AttributeType::Integer},
               {QStringLiteral("Name"), AttributeType::String},
               {QStringLiteral("On"), AttributeType::Boolean},
               {QStringLiteral("V"), AttributeType::Float},
               {QStringLiteral("At"), AttributeType::Date},
               {QStringLiteral("Time"), AttributeType::TimeOfDay}}}}};
}

// Each test gets a fresh temporary directory, and `open()` attaches to the store file inside it,
// so no test sees another test's file.
class StoreTest : public ::testing::Test {
protected:
    // Each call builds a new coordinator, so two calls give two independent connections and
    // contexts on the same file. On a failed attach the error is copied out only when `error` is
    // given, and the result is null. On success `*error` is left untouched.
    std::unique_ptr<ManagedObjectContext> open(Error* error = nullptr)
    {
        auto c = std::make_shared<PersistentStoreCoordinator>(testModel());
        Error e;
        // Attaching is where a foreign, damaged, outdated or held file is refused. The tests that
        // expect a null context depend on this branch.
        if (!c->addSQLiteStore(path(), &e)) {
            if (error)
                *error = e;
            return nullptr;
        }
        return std::make_unique<ManagedObjectContext>(c);
    }
    // Every open of the fixture uses this path, so a later `open()` reads what an earlier context
    // saved.
    QString path() const { return dir.path() + QStringLiteral("/t.sqlite"); }
    // A store file holding one item, N = 1: its bytes, empty on a failure.
    QByteArray storeWithOneItem()
    {
        {
            // The inner scope closes the context, and its connection with it, before the file
            // bytes are read, so the bytes read include the saved row.
            auto ctx = open();
            if (!ctx)
                return {};
            ctx->insertNewObject(QStringLiteral("Item"))->setValue(QStringLiteral("N"), 1);
            // No error object is passed; a failed save shows up only as the empty result, which
            // callers assert against.
            if (!ctx->save(nullptr))
                return {};
        }
        QFile f(path());
        // An unreadable file also yields empty bytes, so callers need only one check.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Removed with its contents when the fixture ends, taking the store file along.
    QTemporaryDir dir;
};

TEST_F(StoreTest, ValuesRoundTripThroughTheFileWithTheirKinds)
{
    // A moment with milliseconds in a named zone. QDateTime equality compares instants, so the
    // zone may come back in another form as long as the instant is kept.
    const QDateTime at = QDateTime(QDate(2026, 3, 29), QTime(1, 30, 15, 250), QTimeZone("Europe/Berlin"));
    {
        auto ctx = open();
        // A null context here means the fresh file could not be attached; ASSERT stops the test
        // before any dereference.
        ASSERT_TRUE(ctx);
        auto o = ctx->insertNewObject(QStringLiteral("Item"));
        o->setValue(QStringLiteral("N"), 42);
        // Quotes, a semicolon and an SQL comment marker must all come back character for character
        // in the check below.
        o->setValue(QStringLiteral("Name"), QStringLiteral("Wake \"up\"; DROP TABLE Item; --"));
        o->setValue(QStringLiteral("On"), true);
        o->setValue(QStringLiteral("V"), 0.8);
        o->setValue(QStringLiteral("At"), at);
        o->setValue(QStringLiteral("Time"), QTime(7, 0));
        Error e;
        ASSERT_TRUE(ctx->save(&e)) << e.description().toStdString();
        // An object ID above zero shows that the save assigned the record its row.
        EXPECT_GT(o->objectID(), 0);
    }
    // A second open builds a new coordinator, so every value below comes from the file and not
    // from the first context's records.
    auto ctx = open();
    const auto all = ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt});
    ASSERT_EQ(all.size(), 1);
    const auto& o = all[0];
    EXPECT_EQ(o->value(QStringLiteral("N")).toLongLong(), 42);
    EXPECT_EQ(o->value(QStringLiteral("Name")).toString(), QStringLiteral("Wake \"up\"; DROP TABLE Item; --"));
    EXPECT_EQ(o->value(QStringLiteral("On")).toBool(), true);
    // 0.8 has no exact binary form, so the float is compared within ULPs rather than exactly.
    EXPECT_DOUBLE_EQ(o->value(QStringLiteral("V")).toDouble(), 0.8);
    EXPECT_EQ(o->value(QStringLiteral("At")).toDateTime(), at);
    // A time of day has no zone: 07:00 stays 07:00 wherever the clock is.
    EXPECT_EQ(o->value(QStringLiteral("Time")).toTime(), QTime(7, 0));
    // Setting an invalid QVariant clears the attribute to null in memory. Nothing is saved after
    // this point, so the file keeps the date.
    EXPECT_FALSE(o->value(QStringLiteral("At")).isNull());
    o->setValue(QStringLiteral("At"), QVariant());
    EXPECT_TRUE(o->value(QStringLiteral("At")).isNull());
}

TEST_F(StoreTest, FetchesSeeUnsavedWorkInStoreOrder)
{
    // Three saved rows, N = 0, 1, 2 with names k0, k1, k2, are the base for the unsaved work that
    // follows.
    auto ctx = open();
    for (int i = 0; i < 3; ++i) {
        auto o = ctx->insertNewObject(QStringLiteral("Item"));
        o->setValue(QStringLiteral("N"), i);
        o->setValue(QStringLiteral("Name"), QStringLiteral("k%1").arg(i));
    }
    Error e;
    ASSERT_TRUE(ctx->save(&e));
    // A successful save leaves no pending changes.
    EXPECT_FALSE(ctx->hasChanges());

    // An unsaved insert still appears in fetches, after the stored rows; the check on `all[3]`
    // depends on that.
    auto pending = ctx->insertNewObject(QStringLiteral("Item"));
    pending->setValue(QStringLiteral("Name"), QStringLiteral("k1"));
    auto all = ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt});
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[3], pending);
    // Same row, same record.
    EXPECT_EQ(ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt})[0], all[0]);

    // Renaming k0 to k1 and deleting the stored k1 row, both unsaved, means the predicate must use
    // the edited value and skip the deleted row. The result is the edited record plus the pending
    // one, in store order.
    all[0]->setValue(QStringLiteral("Name"), QStringLiteral("k1"));
    ctx->deleteObject(all[1]);
    const auto k1 = ctx->executeFetchRequest({QStringLiteral("Item"), Predicate{QStringLiteral("Name"), QStringLiteral("k1")}});
    ASSERT_EQ(k1.size(), 2);
    EXPECT_EQ(k1[0], all[0]) << "an unsaved edit decides membership";
    EXPECT_EQ(k1[1], pending);
    // The stored N values are 0, 1 and 2, and the pending record has no N, so the maximum is 2.
    EXPECT_EQ(ctx->maxValue(QStringLiteral("Item"), QStringLiteral("N")).toLongLong(), 2);
    EXPECT_TRUE(ctx->hasChanges());
    ASSERT_TRUE(ctx->save(&e));
    // After the save, 3 stored rows + 1 insert − 1 delete leaves 3 rows.
    EXPECT_EQ(ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt}).size(), 3);
}

TEST_F(StoreTest, ScratchRecordsStayOutUntilInserted)
{
    auto ctx = open();
    // A record made from the entity description alone belongs to no context, so the context has no
    // changes, no rows, and no maximum (an invalid QVariant).
    auto scratch = ManagedObject::createUnattached(*testModel().entity(QStringLiteral("Item")));
    scratch->setValue(QStringLiteral("N"), 9);
    EXPECT_FALSE(ctx->hasChanges());
    EXPECT_TRUE(ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt}).isEmpty());
    EXPECT_FALSE(ctx->maxValue(QStringLiteral("Item"), QStringLiteral("N")).isValid());
    // Once inserted, the unsaved record counts at once: `maxValue` reports its 9 without a save.
    ctx->insertObject(scratch);
    EXPECT_TRUE(ctx->hasChanges());
    EXPECT_EQ(ctx->maxValue(QStringLiteral("Item"), QStringLiteral("N")).toLongLong(), 9);
}

// A row keeps its one record through fetches, rollbacks, deletes and rows
// another writer adds before, between and after the ones already read.
TEST_F(StoreTest, EachRowKeepsItsRecordUntilItGoes)
{
    // Three saved rows are fetched once, and the identity of these records is tracked through
    // everything that follows.
    auto ctx = open();
    for (int i = 0; i < 3; ++i)
        ctx->insertNewObject(QStringLiteral("Item"))->setValue(QStringLiteral("N"), i);
    Error e;
    ASSERT_TRUE(ctx->save(&e));
    const auto first = ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt});
    ASSERT_EQ(first.size(), 3);

    // An edit, a delete and an insert, all pending, are then undone together by the rollback.
    first[0]->setValue(QStringLiteral("N"), 7);
    ctx->deleteObject(first[1]);
    auto pending = ctx->insertNewObject(QStringLiteral("Item"));
    ctx->rollback();
    EXPECT_FALSE(ctx->hasChanges());
    EXPECT_FALSE(pending->isInserted());
    EXPECT_FALSE(first[1]->isDeleted());
    auto all = ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt});
    ASSERT_EQ(all.size(), 3);
    // The edited record is dropped, not reset: the new fetch reads the row's stored 0 into a new
    // record, while the old pointer still shows 7. Unedited rows keep their records.
    EXPECT_NE(all[0], first[0]) << "an edited record is let go and read afresh";
    EXPECT_EQ(all[0]->value(QStringLiteral("N")).toLongLong(), 0);
    EXPECT_EQ(first[0]->value(QStringLiteral("N")).toLongLong(), 7);
    EXPECT_EQ(all[1], first[1]);
    EXPECT_EQ(all[2], first[2]);

    {
        // A separately named connection acts as the other writer. Its inner scope ends the
        // QSqlDatabase handle before `removeDatabase`, which needs no live handle under that name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(path());
        db.open();
        QSqlQuery q(db);
        // Row IDs −5 and 100 place new rows before and after the saved rows; the expected order
        // shows the saved ones sit below 50.
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO Item (rowid, N) VALUES (-5, 50), (100, 51)")));
        // Moving the N = 1 row to rowid 50 places it between the saved rows and 100. The fetch
        // order follows rowid, which gives 50, 0, 2, 1, 51.
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE Item SET rowid = 50 WHERE N = 1")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    const auto moved = ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt});
    ASSERT_EQ(moved.size(), 5);
    std::vector<qint64> numbers;
    for (const auto& o : moved)
        numbers.push_back(o->value(QStringLiteral("N")).toLongLong());
    EXPECT_EQ(numbers, (std::vector<qint64>{50, 0, 2, 1, 51}));
    // The object ID is the row ID, as the −5 shows.
    EXPECT_EQ(moved[0]->objectID(), -5);
    EXPECT_EQ(moved[1], all[0]);
    EXPECT_EQ(moved[2], all[2]);
    // Records follow row IDs, so the row that moved counts as a new row and gets a new record.
    EXPECT_NE(moved[3], all[1]) << "another row, another record";

    // Deleting N = 2 and adding N = 52 leaves five rows. The added row gets an ID above 100 and so
    // comes last; the row at −5 and the row at 100 keep their records.
    ctx->deleteObject(moved[2]);
    auto added = ctx->insertNewObject(QStringLiteral("Item"));
    added->setValue(QStringLiteral("N"), 52);
    ASSERT_TRUE(ctx->save(&e));
    const auto after = ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt});
    ASSERT_EQ(after.size(), 5);
    EXPECT_EQ(std::count(after.begin(), after.end(), moved[2]), 0);
    EXPECT_EQ(after.last(), added);
    EXPECT_EQ(after[0], moved[0]);
    EXPECT_EQ(after[3], moved[4]);
}

TEST_F(StoreTest, FailedSaveWritesNothingAndKeepsThePendingChanges)
{
    auto ctx = open();
    auto a = ctx->insertNewObject(QStringLiteral("Item"));
    a->setValue(QStringLiteral("N"), 1);
    Error e;
    ASSERT_TRUE(ctx->save(&e));
    // Another writer makes the store reject our next transaction.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(path());
        db.open();
        // The trigger aborts every insert on Item, so any save that includes an insert fails in
        // SQLite.
        QSqlQuery(db).exec(QStringLiteral("CREATE TRIGGER no_more BEFORE INSERT ON Item BEGIN SELECT RAISE(ABORT, 'full'); END"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    // The update of `a` and the insert of `b` go into one save. The insert's abort must take the
    // update down with it, as the fresh read checks.
    a->setValue(QStringLiteral("N"), 2);
    auto b = ctx->insertNewObject(QStringLiteral("Item"));
    EXPECT_FALSE(ctx->save(&e));
    // The failure is reported with this domain and the store's path in userInfo, and every pending
    // change stays in the context.
    EXPECT_EQ(e.domain, QStringLiteral("NSCocoaErrorDomain"));
    EXPECT_EQ(e.userInfo.value(Error::FilePathKey).toString(), path());
    EXPECT_TRUE(ctx->hasChanges());
    EXPECT_TRUE(b->isInserted());
    // A fresh coordinator reads the file itself, which still holds N = 1.
    auto fresh = open();
    const auto stored = fresh->executeFetchRequest({QStringLiteral("Item"), std::nullopt});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0]->value(QStringLiteral("N")).toLongLong(), 1) << "the update of the failed transaction was rolled back";
}

// SQLite opens a file it cannot write (a read-only mount) read-only, and
// keeps that connection so: the save that finds the file writable again
// opens it anew and writes what was kept.
TEST_F(StoreTest, AStoreOpenedReadOnlyIsWrittenOnceItsFileCanBe)
{
    // The bytes of a one-item store are kept before the small file system is set up at the
    // directory.
    const QByteArray stored = storeWithOneItem();
    ASSERT_FALSE(stored.isEmpty());
    testsupport::SmallFileSystem disk(dir.path());
    // Mounting may be refused where the test runs; the test then skips instead of failing.
    if (!disk.ok())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    {
        // The kept bytes are written back to the store path once the disk is ready, and only then
        // is the disk made read-only.
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(stored), stored.size());
    }
    ASSERT_TRUE(disk.makeReadOnly());
    // Opening must still succeed on the read-only file, and reading works.
    auto ctx = open();
    ASSERT_NE(ctx, nullptr);
    const auto items = ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt});
    ASSERT_EQ(items.size(), 1);
    // An edit and an insert are pending when the save meets the read-only file.
    items[0]->setValue(QStringLiteral("N"), 2);
    ctx->insertNewObject(QStringLiteral("Item"))->setValue(QStringLiteral("N"), 3);
    Error e;
    EXPECT_FALSE(ctx->save(&e));
    // Only the low byte of the SQLite code in userInfo is compared, the primary result code within
    // SQLite's extended codes.
    EXPECT_EQ(e.userInfo.value(QStringLiteral("NSSQLiteErrorDomain")).toInt() & 0xff, 8) << e.description().toStdString();
    EXPECT_TRUE(ctx->hasChanges());

    ASSERT_TRUE(disk.makeWritable());
    // The same context, with no reopen, writes what the failed save kept once the disk is writable
    // again.
    ASSERT_TRUE(ctx->save(&e)) << e.description().toStdString();
    EXPECT_FALSE(ctx->hasChanges());
    QList<qint64> written;
    for (const auto& o : open()->executeFetchRequest({QStringLiteral("Item"), std::nullopt}))
        written << o->value(QStringLiteral("N")).toLongLong();
    // A new context reads 2 (the edit) and 3 (the insert) back from the file.
    EXPECT_EQ(written, (QList<qint64>{2, 3}));
}

TEST_F(StoreTest, FilesThatAreNotThisStoreAreRefusedAndLeftAlone)
{
    // Each case writes a file at the store path, names the error code `open` must report for it,
    // and expects the file left byte for byte as it was.
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        int code;
    };
    const Case cases[] = {
        {"garbage", [](const QString& p) { QFile f(p); f.open(QIODevice::WriteOnly); f.write(QByteArray(4096, 'x')); }, 259},
        {"other app's database",
         [](const QString& p) {
             {
                 // A valid SQLite database that has no Item table.
                 QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mk"));
                 db.setDatabaseName(p);
                 db.open();
                 QSqlQuery(db).exec(QStringLiteral("CREATE TABLE Notes (Body TEXT)"));
             }
             QSqlDatabase::removeDatabase(QStringLiteral("mk"));
         },
         134100},
        {"older model",
         [](const QString& p) {
             {
                 // An Item table that has only N and lacks the other columns of the model.
                 QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mk"));
                 db.setDatabaseName(p);
                 db.open();
                 QSqlQuery(db).exec(QStringLiteral("CREATE TABLE Item (N INTEGER)"));
             }
             QSqlDatabase::removeDatabase(QStringLiteral("mk"));
         },
         134100},
    };
    for (const Case& c : cases) {
        // The previous case's file is removed so each case starts from its own file only.
        QFile::remove(path());
        c.make(path());
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The bytes before the open are the reference for showing the refusal wrote nothing.
        const QByteArray before = f.readAll();
        f.close();
        Error e;
        // A refused file yields a null context, with the case's code and the file path in the
        // error.
        EXPECT_EQ(open(&e), nullptr) << c.name;
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(e.userInfo.value(Error::FilePathKey).toString(), path()) << c.name;
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before) << c.name;
    }
}

TEST_F(StoreTest, AStoreAnotherProgramHoldsIsReportedAsInUseNotAsDamaged)
{
    const QByteArray before = storeWithOneItem();
    ASSERT_FALSE(before.isEmpty());
    QFile f(path());
    {
        // Another program holds the file for longer than a store waits.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(path());
        ASSERT_TRUE(other.open());
        // The exclusive transaction holds the file for the whole attach, so `open` must give up
        // within its wait and report the file as in use.
        ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        Error e;
        EXPECT_EQ(open(&e), nullptr);
        // This code keeps the held file apart from the damaged-file codes in the test above.
        EXPECT_EQ(e.code, 134090);
        EXPECT_TRUE(e.localizedDescription().contains(QStringLiteral("in use by another program"))) << e.description().toStdString();
        EXPECT_EQ(e.userInfo.value(Error::FilePathKey).toString(), path());
        // Rolling back and closing releases the lock, so the file can be compared and reopened.
        ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The held file was not touched by the failed open.
    EXPECT_EQ(f.readAll(), before);
    f.close();
    auto ctx = open();
    ASSERT_NE(ctx, nullptr) << "once let go, it opens as before";
    EXPECT_EQ(ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt}).size(), 1);
}

// Whatever a file holds in a column, a fetch reads it as Qt's SQLite driver
// hands it over, converted to the attribute's kind: the forms this store
// writes, and integers, reals, text, bytes and NULL where they do not belong.
TEST_F(StoreTest, StoredValuesOfEveryFormReadAsTheDriverReadsThem)
{
    // Opening once makes the file with its Item table, which the raw inserts need; the context is
    // dropped at once.
    ASSERT_TRUE(open());
    // SQL literal expressions, spliced into the insert: integers, reals, texts, blobs cast to
    // text, a raw blob, NULL, and time and date texts both valid and out of range.
    QStringList stored{
        "42", "-7", "0", "1.75", "-0.5", "'12'", "'abc'", "''", "'Wake up'", "'R\u00e9veil \u23f0'",
        "CAST(X'61C3' AS TEXT)", "CAST(X'80E9FF' AS TEXT)", "X'00FF'", "NULL", "'07:05:09'", "'7:05'",
        "'24:00:00'", "'2024-06-03T05:30:00.250Z'", "'2024-06-03T07:30:00.250+02:00'", "'2024-02-30T05:30:00.250Z'",
    };
    // More texts than the reader keeps at hand, each coming back after the others.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 24; ++i)
            stored << QStringLiteral("'%1'").arg(QString(QLatin1Char('1')).repeated(i % 7) + QString::number(i));
    // Same order as the model's attributes, so index `i` names both the column and its
    // AttributeType.
    const QStringList columns{QStringLiteral("N"), QStringLiteral("Name"), QStringLiteral("On"),
                              QStringLiteral("V"), QStringLiteral("At"), QStringLiteral("Time")};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        // Each literal goes into all six columns of one row, so every form is read as every kind.
        for (const QString& value : stored) {
            QStringList values;
            for (int i = 0; i < columns.size(); ++i)
                values << value;
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO Item (N, Name, \"On\", V, At, Time) VALUES (%1)").arg(values.join(u','))))
                << value.toStdString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));

    // What the driver hands over, converted as the store converts it.
    QList<QVariantList> expected;
    {
        // The expected values come from the raw driver values passed through `fromStoreValue` with
        // each column's type. This is the conversion the store's fetch must match.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT N, Name, \"On\", V, At, Time FROM Item ORDER BY rowid")));
        const auto model = testModel();
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < columns.size(); ++i)
                row << fromStoreValue(model.entities[0].attributes[i].type, q.value(i));
            expected << row;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    // One expected row per literal, including the 48 generated texts.
    ASSERT_EQ(expected.size(), stored.size());

    auto ctx = open();
    Error error;
    // An error is signalled by a non-empty domain; an empty one means the fetch succeeded.
    const auto all = ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt}, &error);
    EXPECT_TRUE(error.domain.isEmpty()) << error.description().toStdString();
    ASSERT_EQ(all.size(), expected.size());
    for (int r = 0; r < all.size(); ++r)
        for (int i = 0; i < columns.size(); ++i) {
            const QVariant got = all[r]->value(columns[i]);
            // Type, value and nullness are compared separately, because QVariant equality alone
            // could match values of different types after conversion.
            EXPECT_EQ(got.typeId(), expected[r][i].typeId()) << stored[r].toStdString() << " as " << columns[i].toStdString();
            EXPECT_EQ(got, expected[r][i]) << stored[r].toStdString() << " as " << columns[i].toStdString();
            EXPECT_EQ(got.isNull(), expected[r][i].isNull()) << stored[r].toStdString() << " as " << columns[i].toStdString();
        }

    // Rows read on a thread of their own make the same records.
    auto other = open();
    BackgroundFetch rows(other->persistentStoreCoordinator(), {QStringLiteral("Item"), std::nullopt});
    const auto read = other->executeFetchRequest({QStringLiteral("Item"), std::nullopt}, rows, &error);
    EXPECT_TRUE(error.domain.isEmpty()) << error.description().toStdString();
    ASSERT_EQ(read.size(), expected.size());
    for (int r = 0; r < read.size(); ++r) {
        EXPECT_EQ(read[r]->objectID(), all[r]->objectID());
        for (int i = 0; i < columns.size(); ++i) {
            const QVariant got = read[r]->value(columns[i]);
            EXPECT_EQ(got.typeId(), expected[r][i].typeId()) << stored[r].toStdString() << " as " << columns[i].toStdString();
            EXPECT_EQ(got, expected[r][i]) << stored[r].toStdString() << " as " << columns[i].toStdString();
            EXPECT_EQ(got.isNull(), expected[r][i].isNull()) << stored[r].toStdString() << " as " << columns[i].toStdString();
        }
    }

    // Predicates of every kind are bound as the driver binds them.
    const std::pair<const char*, QVariant> lookups[] = {
        {"N", 42},
        {"N", QStringLiteral("12")},
        {"Name", QStringLiteral("R\u00e9veil \u23f0")},
        {"Name", QStringLiteral("x' OR '1'='1")},
        {"On", false},
        {"V", 1.75},
        {"Time", QTime(7, 5, 9)},
        {"At", QDateTime(QDate(2024, 6, 3), QTime(5, 30, 0, 250), Qt::UTC)},
    };
    int matched = 0;
    for (const auto& [attribute, value] : lookups) {
        const QString name = QString::fromLatin1(attribute);
        const auto model = testModel();
        // The attribute's type is looked up by name, so the raw query binds exactly what the store
        // would write.
        const AttributeType type = model.entities[0].attributes[model.entities[0].indexOf(name)].type;
        int count = 0;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            db.setDatabaseName(path());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // The attribute name comes from the fixed list above; the value is bound, converted by
            // `toStoreValue`.
            q.prepare(QStringLiteral("SELECT count(*) FROM Item WHERE \"%1\" = ?").arg(name));
            q.addBindValue(toStoreValue(type, value));
            ASSERT_TRUE(q.exec() && q.next());
            count = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        // The store's predicate fetch must match as many rows as the raw bound query counted.
        const auto found = ctx->executeFetchRequest({QStringLiteral("Item"), Predicate{name, value}}, &error);
        EXPECT_EQ(found.size(), count) << attribute << " = " << value.toString().toStdString();
        matched += count;
    }
    // At least six matches across all lookups, so the comparison is not passing on zero against
    // zero.
    EXPECT_GE(matched, 6);
}

// A table whose later pages are damaged fails the fetch: part of the rows is
// not the store's content.
TEST_F(StoreTest, AFetchThatFailsPartWayIsAFailedFetch)
{
    {
        // 400 items with 200-character names fill well over ten 4096-byte pages, so the table
        // spans many leaf pages.
        auto ctx = open();
        for (int i = 0; i < 400; ++i) {
            auto o = ctx->insertNewObject(QStringLiteral("Item"));
            o->setValue(QStringLiteral("N"), i);
            o->setValue(QStringLiteral("Name"), QString(200, QLatin1Char('a' + i % 26)));
        }
        Error e;
        ASSERT_TRUE(ctx->save(&e));
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The file is assumed to use 4096-byte pages; the check for more than ten pages guards that
    // the last page is a table leaf past the first rows.
    const qint64 pageSize = 4096;
    ASSERT_GT(f.size() / pageSize, 10);
    // The type byte of the last page, a leaf of the table, becomes invalid.
    ASSERT_TRUE(f.seek(f.size() - pageSize));
    // The byte is written at the start of the last page, the position the comment above names.
    f.write(QByteArray(1, char(0x7f)));
    f.close();

    // Both fetch paths run against the damaged file, each with a fresh context. The
    // BackgroundFetch is made in both rounds but passed to the fetch only when `background` is
    // set.
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "rows read on their own thread" : "rows read by the context");
        auto ctx = open();
        ASSERT_TRUE(ctx);
        Error error;
        BackgroundFetch rows(ctx->persistentStoreCoordinator(), {QStringLiteral("Item"), std::nullopt});
        const auto all = background ? ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt}, rows, &error)
                                    : ctx->executeFetchRequest({QStringLiteral("Item"), std::nullopt}, &error);
        // A fetch that fails part way returns no records at all, not the rows read before the
        // damage, together with the code and path.
        EXPECT_TRUE(all.isEmpty());
        EXPECT_EQ(error.code, 134060);
        EXPECT_EQ(error.userInfo.value(Error::FilePathKey).toString(), path());
    }
}

// A fetch that reads only some attributes: the rest of every record comes
// in one read at the first use of any of them, as the store holds it then.
class PartialFetchTest : public StoreTest {
protected:
    // Three saved items: N = 0, 1, 2, names n0 to n2, and V = 0.5. On, At and Time stay unset.
    void SetUp() override
    {
        auto ctx = open();
        for (int i = 0; i < 3; ++i) {
            auto o = ctx->insertNewObject(QStringLiteral("Item"));
            o->setValue(QStringLiteral("N"), i);
            o->setValue(QStringLiteral("Name"), QStringLiteral("n%1").arg(i));
            o->setValue(QStringLiteral("V"), 0.5);
        }
        Error e;
        ASSERT_TRUE(ctx->save(&e));
    }
    // Another connection to the file, as another writer.
    void exec(const QString& sql)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(path());
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(QSqlQuery(db).exec(sql)) << sql.toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }
    // One column of the row whose N is `n`, read raw. The result is an invalid QVariant when no
    // such row exists, which the delete check relies on.
    QVariant stored(int n, const QString& column)
    {
        QVariant v;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(path());
            db.open();
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT \"%1\" FROM Item WHERE N = %2").arg(column).arg(n));
            if (q.next())
                v = q.value(0);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        return v;
    }
    // Only N and On are read; Name, V, At and Time are left for the first use.
    static FetchRequest numbersOnly() { return {QStringLiteral("Item"), std::nullopt, {QStringLiteral("N"), QStringLiteral("On")}}; }
};

TEST_F(PartialFetchTest, TheRestIsReadAtFirstUseForEveryRecordAtOnce)
{
    auto ctx = open();
    // Only N and On are in memory after this fetch.
    const auto all = ctx->executeFetchRequest(numbersOnly());
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[2]->value(QStringLiteral("N")).toLongLong(), 2);
    // Both writes land before any record reads its rest, so the first use must see them.
    exec(QStringLiteral("UPDATE Item SET Name = 'first ' || N"));
    exec(QStringLiteral("DELETE FROM Item WHERE N = 1"));
    // The first use of a left-out attribute on record 0 reads the rest for all three records at
    // once.
    EXPECT_EQ(all[0]->value(QStringLiteral("Name")).toString(), QStringLiteral("first 0"));
    // Read with the first: a later write is not seen until a fetch.
    exec(QStringLiteral("UPDATE Item SET Name = 'second ' || N"));
    // Record 2 was filled by that same read, so it shows "first 2" although the file now holds
    // "second 2". V came in the same read.
    EXPECT_EQ(all[2]->value(QStringLiteral("Name")).toString(), QStringLiteral("first 2"));
    EXPECT_DOUBLE_EQ(all[2]->value(QStringLiteral("V")).toDouble(), 0.5);
    // Its row went before it was read: nothing to read, nothing made up.
    EXPECT_TRUE(all[1]->value(QStringLiteral("Name")).isNull());
    EXPECT_EQ(all[1]->value(QStringLiteral("N")).toLongLong(), 1) << "what was read stays";

    // A record whose context is gone reads what it lacks on its own.
    auto kept = open()->executeFetchRequest(numbersOnly()).value(0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->managedObjectContext(), nullptr);
    EXPECT_EQ(kept->value(QStringLiteral("Name")).toString(), QStringLiteral("second 0"));
}

TEST_F(PartialFetchTest, ChangesToRecordsReadInPartWriteOnlyWhatChanged)
{
    auto ctx = open();
    // Only N and On are read; each set below targets an attribute not yet in memory, except On.
    auto all = ctx->executeFetchRequest(numbersOnly());
    ASSERT_EQ(all.size(), 3);
    // Set before ever read: the set value is kept, and saved alone.
    all[0]->setValue(QStringLiteral("Name"), QVariant());
    all[1]->setValue(QStringLiteral("V"), 0.25);
    // An unsaved edit decides membership, read or not.
    all[2]->setValue(QStringLiteral("On"), true);
    // The predicate on Name finds record 2 from its stored "n2", though only On was set on it.
    const auto named = ctx->executeFetchRequest({QStringLiteral("Item"), Predicate{QStringLiteral("Name"), QStringLiteral("n2")}});
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named[0], all[2]);
    Error e;
    ASSERT_TRUE(ctx->save(&e)) << e.description().toStdString();
    // Only changed columns are written: record 0's null Name and record 1's V. Record 1's Name
    // stays n1 in the file.
    EXPECT_TRUE(stored(0, QStringLiteral("Name")).isNull());
    EXPECT_EQ(stored(1, QStringLiteral("Name")).toString(), QStringLiteral("n1"));
    EXPECT_DOUBLE_EQ(stored(1, QStringLiteral("V")).toDouble(), 0.25);
    // Reading record 1's Name after the save gives the stored n1, not a missing value.
    EXPECT_EQ(all[1]->value(QStringLiteral("Name")).toString(), QStringLiteral("n1"));

    // A deleted record can still be read once its row is gone.
    auto fresh = open();
    const auto again = fresh->executeFetchRequest(numbersOnly());
    fresh->deleteObject(again[1]);
    ASSERT_TRUE(fresh->save(&e));
    EXPECT_FALSE(stored(1, QStringLiteral("N")).isValid());
    EXPECT_EQ(again[1]->value(QStringLiteral("Name")).toString(), QStringLiteral("n1"));
    // A fetch of every attribute completes what a partial one left.
    const auto whole = fresh->executeFetchRequest({QStringLiteral("Item"), std::nullopt});
    ASSERT_EQ(whole.size(), 2);
    EXPECT_EQ(whole[1], again[2]);
    EXPECT_TRUE(whole[1]->value(QStringLiteral("On")).toBool());
}

// Another program holds the file. The first read that finds it held waits
// no longer than the read wait; from then on the records answer with what
// they hold, and fetches of what the context read whole with its records,
// without asking the store at each use. The rest comes from a read in the
// background once the file is free.
TEST_F(PartialFetchTest, AHeldFileIsWaitedForOnceAndWhatIsHeldIsUsedUntilItIsFree)
{
    auto ctx = open();
    // Each of the three contexts gets the same short read wait.
    ctx->persistentStoreCoordinator().setReadLockWait(100);
    const auto all = ctx->executeFetchRequest(numbersOnly());
    ASSERT_EQ(all.size(), 3);
    // An unsaved value set on record 0.
    all[0]->setValue(QStringLiteral("On"), true); // not saved
    // This context never read the items whole, so it has nothing in memory to answer from.
    auto other = open(); // a context that never read the items whole
    ASSERT_TRUE(other);
    other->persistentStoreCoordinator().setReadLockWait(100);
    auto rolledBack = open(); // one that dropped an edited record again
    ASSERT_TRUE(rolledBack);
    rolledBack->persistentStoreCoordinator().setReadLockWait(100);
    // A partial fetch, an edit and a rollback drop the edited record, so this context no longer
    // holds all three.
    rolledBack->executeFetchRequest(numbersOnly()).value(0)->setValue(QStringLiteral("On"), true);
    rolledBack->rollback();
    // The file stays held until `letGo()` below.
    testsupport::HeldStore held(path());
    ASSERT_TRUE(held.isHeld()) << held.output().toStdString();

    // Waited for at most once per context: SQLite's own wait, or the read
    // wait at each of the 60 uses, would take longer.
    constexpr qint64 kAtMostMs = 4500;
    QElapsedTimer elapsed;
    elapsed.start();
    // The loop also stops once the bound passes, so a slow store fails the time check rather than
    // running all rounds.
    for (int use = 0; use < 20 && elapsed.elapsed() < kAtMostMs; ++use)
        for (const auto& o : all)
            ASSERT_TRUE(o->value(QStringLiteral("Name")).isNull());
    const Predicate on{QStringLiteral("On"), true};
    struct Fetch {
        const char* what;
        ManagedObjectContext* context;
        FetchRequest request;
        QList<ManagedObjectPtr> expected;
        bool fails;
    } fetches[] = {
        {"every item, from memory", ctx.get(), numbersOnly(), all, false},
        {"by a value not saved, from memory", ctx.get(), {QStringLiteral("Item"), on}, {all[0]}, false},
        {"of a context that never read them whole", other.get(), {QStringLiteral("Item"), on}, {}, true},
        {"the same again, at once", other.get(), {QStringLiteral("Item"), on}, {}, true},
        {"of a context that no longer holds them all", rolledBack.get(), numbersOnly(), {}, true},
    };
    for (const Fetch& f : fetches) {
        Error error;
        EXPECT_EQ(f.context->executeFetchRequest(f.request, &error), f.expected) << f.what;
        EXPECT_EQ(error.code, f.fails ? 134060 : 0) << f.what;
    }
    Error error;
    // The maximum needs the store, so it fails with the same code while the file is held.
    EXPECT_FALSE(ctx->maxValue(QStringLiteral("Item"), QStringLiteral("N"), &error).isValid()) << "only the store knows it";
    EXPECT_EQ(error.code, 134060);
    EXPECT_LT(elapsed.elapsed(), kAtMostMs);
    // Having met the held file, the context is reading the rest in the background.
    EXPECT_TRUE(ctx->isReadingInBackground());

    held.letGo();
    // Once the file is free, the background read finishes and fills Name and V. The On set earlier
    // stays, and `maxValue` reaches the store again.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !ctx->isReadingInBackground(); }));
    EXPECT_EQ(all[2]->value(QStringLiteral("Name")).toString(), QStringLiteral("n2"));
    EXPECT_DOUBLE_EQ(all[1]->value(QStringLiteral("V")).toDouble(), 0.5);
    EXPECT_TRUE(all[0]->value(QStringLiteral("On")).toBool()) << "what was set stays";
    EXPECT_EQ(ctx->maxValue(QStringLiteral("Item"), QStringLiteral("N")).toInt(), 2) << "the store is asked again";
    // Stored On is unset for every row, so the other context finds none.
    EXPECT_EQ(other->executeFetchRequest({QStringLiteral("Item"), on}).size(), 0);
}

// What a context reads in the background is in its records before another
// program takes the file; what was set meanwhile is kept.
TEST_F(PartialFetchTest, WhatIsReadInTheBackgroundIsThereWhenTheFileIsHeldLater)
{
    auto ctx = open();
    ctx->persistentStoreCoordinator().setReadLockWait(100);
    const auto all = ctx->executeFetchRequest(numbersOnly());
    ASSERT_EQ(all.size(), 3);
    // The rest is read in the background while Name of record 1 is set. The set value must survive
    // that read.
    ctx->readLeftOutInBackground();
    all[1]->setValue(QStringLiteral("Name"), QStringLiteral("mine"));
    // The file is held only after the background read is done, so every value below must come from
    // memory.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !ctx->isReadingInBackground(); }));
    testsupport::HeldStore held(path());
    ASSERT_TRUE(held.isHeld()) << held.output().toStdString();
    QStringList names;
    for (const auto& o : all) {
        names << o->value(QStringLiteral("Name")).toString();
        EXPECT_DOUBLE_EQ(o->value(QStringLiteral("V")).toDouble(), 0.5);
    }
    EXPECT_EQ(names, QStringList({"n0", "mine", "n2"}));
}

// Reads that wait less change nothing for saves: one with a wait of its own
// gives up after it, one without waits SQLite's own time (a last save).
TEST_F(PartialFetchTest, SavesWaitTheirOwnTimeWhateverReadsWait)
{
    auto ctx = open();
    PersistentStoreCoordinator& store = ctx->persistentStoreCoordinator();
    // Only reads get the short wait; the save's wait is set apart below.
    store.setReadLockWait(100);
    const auto all = ctx->executeFetchRequest(numbersOnly());
    ASSERT_EQ(all.size(), 3);
    all[0]->setValue(QStringLiteral("Name"), QStringLiteral("saved"));
    {
        // With a save wait of its own, the save gives up on the held file and keeps the pending
        // change.
        store.setSaveLockWait(100);
        testsupport::HeldStore held(path());
        ASSERT_TRUE(held.isHeld()) << held.output().toStdString();
        Error error;
        EXPECT_FALSE(ctx->save(&error));
        EXPECT_TRUE(ctx->hasChanges());
    }
    // With no save wait, SQLite's own wait applies; the save outlasts this briefer hold and writes
    // the change.
    store.setSaveLockWait(std::nullopt);
    testsupport::HeldStore briefly(path(), 1000);
    ASSERT_TRUE(briefly.isHeld()) << briefly.output().toStdString();
    Error error;
    EXPECT_TRUE(ctx->save(&error)) << error.description().toStdString();
    EXPECT_EQ(stored(0, QStringLiteral("Name")).toString(), QStringLiteral("saved"));
}

} // namespace

// Dates and times as this store writes them read back exactly; the other
// forms a file may hold still read through the general parsers, and what no
// parser takes is no value. A moment stored with its offset keeps it: it
// says what the wall clock showed then.
TEST(StoreValues, DatesAndTimesReadBackFromEveryStoredForm)
{
    // The instant every Date case must reproduce. "+02:00" at 07:30 and "−03:30" at 02:00 both
    // come to 05:30:00.250 UTC.
    const QDateTime moment(QDate(2024, 6, 3), QTime(5, 30, 0, 250), Qt::UTC);
    struct Case {
        AttributeType type;
        const char* stored;
        // An invalid QVariant stands for "no value", and the case then asserts invalidity only.
        QVariant expected; // invalid: no value
        // Seconds east of UTC: +02:00 is 2 × 3600 = 7200, and −03:30 is −3.5 × 3600 = −12600.
        int offset = 0;    // a date's offset from UTC as read
    } cases[] = {
        {AttributeType::TimeOfDay, "07:05:09", QTime(7, 5, 9)},
        {AttributeType::TimeOfDay, "23:59:59", QTime(23, 59, 59)},
        {AttributeType::TimeOfDay, "24:00:00", QVariant()},
        {AttributeType::TimeOfDay, "07:5:09", QVariant()},
        {AttributeType::TimeOfDay, "0a:05:09", QVariant()},
        {AttributeType::Date, "2024-06-03T05:30:00.250Z", moment},
        {AttributeType::Date, "2024-06-03T07:30:00.250+02:00", moment, 7200},
        {AttributeType::Date, "2024-06-03T02:00:00.250-03:30", moment, -12600},
        {AttributeType::Date, "2024-06-03T07:30:00+02:00", moment.addMSecs(-250), 7200},
        {AttributeType::Date, "2024-06-03T05:30:00Z", moment.addMSecs(-250)},
        {AttributeType::Date, "2024-02-30T05:30:00.250Z", QVariant()},
        {AttributeType::Date, "2024-06-03T07:30:00.250+2a:00", QVariant()},
        {AttributeType::Date, "yesterday", QVariant()},
        // A wall reading keeps an offset of 0 apart from none: "Z" is a
        // moment of a file written before offsets were kept.
        {AttributeType::WallReading, "2024-06-03T07:30:00.250+02:00", QVariant::fromValue(WallReading(moment, 7200))},
        {AttributeType::WallReading, "2024-06-03T05:30:00.250+00:00", QVariant::fromValue(WallReading(moment, 0))},
        {AttributeType::WallReading, "2024-06-03T02:00:00.250-03:30", QVariant::fromValue(WallReading(moment, -12600))},
        {AttributeType::WallReading, "2024-06-03T05:30:00+00:00", QVariant::fromValue(WallReading(moment.addMSecs(-250), 0))},
        {AttributeType::WallReading, "2024-06-03T05:30:00.250Z", QVariant::fromValue(WallReading::withoutOffset(moment))},
        {AttributeType::WallReading, "2024-06-03T05:30:00Z", QVariant::fromValue(WallReading::withoutOffset(moment.addMSecs(-250)))},
        {AttributeType::WallReading, "2024-02-30T05:30:00.250+00:00", QVariant()},
        {AttributeType::WallReading, "yesterday", QVariant()},
    };
    // Validity is compared first, and values only when one is expected, since invalid QVariants
    // carry nothing to compare.
    for (const Case& c : cases) {
        const QVariant got = fromStoreValue(c.type, QString::fromLatin1(c.stored));
        EXPECT_EQ(got.isValid(), c.expected.isValid()) << c.stored;
        if (c.expected.isValid())
            EXPECT_EQ(got, c.expected) << c.stored;
        // A Date read with offset 0 comes back as UTC. Any other offset comes back as
        // OffsetFromUTC with that offset, so the wall clock shown is preserved.
        if (c.type == AttributeType::Date && got.isValid()) {
            EXPECT_EQ(got.toDateTime().timeSpec(), c.offset ? Qt::OffsetFromUTC : Qt::UTC) << c.stored;
            EXPECT_EQ(got.toDateTime().offsetFromUtc(), c.offset) << c.stored;
        }
    }
    // What is written reads back as the same moment and time of day, and
    // with the offset it was given.
    const QDateTime local(QDate(2024, 12, 31), QTime(23, 59, 58, 7));
    EXPECT_EQ(fromStoreValue(AttributeType::Date, toStoreValue(AttributeType::Date, local)).toDateTime(), local);
    // An offset time is written with its offset and three-digit milliseconds, and reads back with
    // the same wall time, 02:30:01.
    const QDateTime wall(QDate(2024, 10, 27), QTime(2, 30, 1), Qt::OffsetFromUTC, 7200);
    EXPECT_EQ(toStoreValue(AttributeType::Date, wall).toString(), QStringLiteral("2024-10-27T02:30:01.000+02:00"));
    const QDateTime wallRead = fromStoreValue(AttributeType::Date, toStoreValue(AttributeType::Date, wall)).toDateTime();
    EXPECT_EQ(wallRead, wall);
    EXPECT_EQ(wallRead.time(), QTime(2, 30, 1));
    EXPECT_EQ(fromStoreValue(AttributeType::TimeOfDay, toStoreValue(AttributeType::TimeOfDay, QTime(0, 0))).toTime(),
              QTime(0, 0));
    // A wall reading is written with its offset, 0 too; a moment given
    // without one, as a Date is.
    const struct {
        QVariant given;
        const char* written;
        QVariant read;
    } readings[] = {
        {QVariant::fromValue(WallReading(moment, 0)), "2024-06-03T05:30:00.250+00:00", QVariant::fromValue(WallReading(moment, 0))},
        {QVariant::fromValue(WallReading(moment, -12600)), "2024-06-03T02:00:00.250-03:30",
         QVariant::fromValue(WallReading(moment, -12600))},
        {QVariant::fromValue(WallReading::withoutOffset(moment)), "2024-06-03T05:30:00.250Z",
         QVariant::fromValue(WallReading::withoutOffset(moment))},
        {moment.toOffsetFromUtc(7200), "2024-06-03T07:30:00.250+02:00", QVariant::fromValue(WallReading(moment, 7200))},
        {moment, "2024-06-03T05:30:00.250Z", QVariant::fromValue(WallReading::withoutOffset(moment))},
    };
    // Each given value must be written as exactly that text and read back as that WallReading.
    // Asked as a date, every one gives the same moment whatever its offset.
    for (const auto& r : readings) {
        const QVariant written = toStoreValue(AttributeType::WallReading, r.given);
        EXPECT_EQ(written.toString().toStdString(), r.written);
        EXPECT_EQ(fromStoreValue(AttributeType::WallReading, written), r.read) << r.written;
        EXPECT_EQ(fromStoreValue(AttributeType::WallReading, written).toDateTime(), moment) << "asked as a date: the moment";
    }
}

// Through the file, as a launch reads it (straight from SQLite) and as a
// plain query sees it.
TEST(StoreValues, AWallReadingKeepsItsOffsetThroughTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/w.sqlite");
    const ManagedObjectModel model{
        QStringLiteral("Walls"),
        {{QStringLiteral("Ring"), {{QStringLiteral("N"), AttributeType::Integer}, {QStringLiteral("At"), AttributeType::WallReading}}}}};
    const QDateTime moment(QDate(2024, 1, 15), QTime(7, 30, 1), Qt::UTC);
    // Offsets 0, +3600 and −3600, a reading with no offset, and an invalid reading that must be
    // stored as NULL.
    const QList<WallReading> readings{WallReading(moment, 0), WallReading(moment, 3600), WallReading(moment, -3600),
                                      WallReading::withoutOffset(moment), WallReading()};
    // The lambda returns the context, so it uses EXPECT instead of ASSERT, which needs a void
    // function.
    const auto open = [&] {
        auto c = std::make_shared<PersistentStoreCoordinator>(model);
        Error e;
        EXPECT_TRUE(c->addSQLiteStore(path, &e)) << e.description().toStdString();
        return std::make_unique<ManagedObjectContext>(c);
    };
    {
        auto ctx = open();
        for (int i = 0; i < readings.size(); ++i) {
            const ManagedObjectPtr o = ctx->insertNewObject(QStringLiteral("Ring"));
            o->setValue(QStringLiteral("N"), i);
            // An invalid reading is set as an invalid QVariant, giving a NULL column.
            o->setValue(QStringLiteral("At"), readings[i].isValid() ? QVariant::fromValue(readings[i]) : QVariant());
        }
        Error e;
        ASSERT_TRUE(ctx->save(&e)) << e.description().toStdString();
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("walls"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // IFNULL turns the NULL column into 'none' for the text comparison.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT IFNULL(At, 'none') FROM Ring ORDER BY N")));
        QStringList texts;
        while (q.next())
            texts << q.value(0).toString();
        // The same instant, 07:30:01 UTC, is written as 08:30:01 at +01:00 and 06:30:01 at −01:00.
        // The reading with no offset is written with "Z".
        EXPECT_EQ(texts, (QStringList{QStringLiteral("2024-01-15T07:30:01.000+00:00"), QStringLiteral("2024-01-15T08:30:01.000+01:00"),
                                      QStringLiteral("2024-01-15T06:30:01.000-01:00"), QStringLiteral("2024-01-15T07:30:01.000Z"),
                                      QStringLiteral("none")}));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("walls"));
    auto ctx = open();
    const auto rows = ctx->executeFetchRequest({QStringLiteral("Ring"), std::nullopt});
    ASSERT_EQ(rows.size(), readings.size());
    for (const ManagedObjectPtr& o : rows) {
        // Rows are matched by N, not by position; `value()` returns an invalid reading for an
        // index out of range.
        const WallReading expected = readings.value(o->value(QStringLiteral("N")).toInt());
        const WallReading got = o->value(QStringLiteral("At")).value<WallReading>();
        EXPECT_EQ(got, expected) << got.toString().toStdString();
        EXPECT_EQ(got.hasOffset(), expected.hasOffset());
        EXPECT_EQ(got.offsetFromUtc(), expected.offsetFromUtc());
    }
}

// A fetch whose rows a BackgroundFetch read while the caller went on.
class BackgroundFetchTest : public PartialFetchTest {
protected:
    // "N Name" per record. Reading Name also fills the rest of any record fetched in part.
    static QStringList namesOf(const QList<ManagedObjectPtr>& records)
    {
        QStringList out;
        for (const auto& o : records)
            out << o->value(QStringLiteral("N")).toString() + u' ' + o->value(QStringLiteral("Name")).toString();
        return out;
    }
    static FetchRequest everything() { return {QStringLiteral("Item"), std::nullopt}; }
};

TEST_F(BackgroundFetchTest, MakesTheRecordsAFetchWouldMakeWithWhatTheContextHolds)
{
    // Both a full and a partial request must give the same names as a plain fetch.
    for (const FetchRequest& request : {everything(), numbersOnly()}) {
        SCOPED_TRACE(request.propertiesToFetch.join(u',').toStdString());
        auto plain = open();
        auto ctx = open();
        // The rows are read from the file before the context's insert, so the unsaved record must
        // be added by the context's fetch.
        BackgroundFetch rows(ctx->persistentStoreCoordinator(), request);
        // Unsaved work of the context counts as in any fetch.
        auto added = ctx->insertNewObject(QStringLiteral("Item"));
        added->setValue(QStringLiteral("N"), 9);
        added->setValue(QStringLiteral("Name"), QStringLiteral("added"));
        // The plain context gets the same unsaved insert, so its fetch is the reference for four
        // records.
        auto inserted = plain->insertNewObject(QStringLiteral("Item"));
        inserted->setValue(QStringLiteral("N"), 9);
        inserted->setValue(QStringLiteral("Name"), QStringLiteral("added"));
        const auto expected = plain->executeFetchRequest(request);

        Error error;
        const auto got = ctx->executeFetchRequest(request, rows, &error);
        EXPECT_TRUE(error.domain.isEmpty());
        ASSERT_EQ(got.size(), 4);
        EXPECT_EQ(got.last(), added);
        EXPECT_EQ(namesOf(got), namesOf(expected));
        // The records are the context's own: a fetch finds them again, and
        // what the rows left out is read at first use.
        const auto again = ctx->executeFetchRequest(everything());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(again[i], got[i]);
            EXPECT_EQ(got[i]->managedObjectContext(), ctx.get());
            EXPECT_DOUBLE_EQ(got[i]->value(QStringLiteral("V")).toDouble(), 0.5);
        }
        // The save writes through these records. The raw writes after it undo the insert and the
        // rename, so the second round starts from the seeded file.
        got[1]->setValue(QStringLiteral("Name"), QStringLiteral("changed"));
        ASSERT_TRUE(ctx->save(&error));
        EXPECT_EQ(stored(1, QStringLiteral("Name")), QStringLiteral("changed"));
        EXPECT_EQ(stored(9, QStringLiteral("Name")), QStringLiteral("added"));
        exec(QStringLiteral("DELETE FROM Item WHERE N = 9"));
        exec(QStringLiteral("UPDATE Item SET Name = 'n1' WHERE N = 1"));
    }
}

TEST_F(BackgroundFetchTest, OnlyASaveOfTheirEntityMakesTheRowsStale)
{
    // A change behind the store's back shows whether the rows read before
    // it were used: a save through the store is never lost that way.
    ManagedObjectModel model = testModel();
    // A second entity in the same file lets a save touch the file without touching Item.
    model.entities << EntityDescription{QStringLiteral("Other"), {{QStringLiteral("K"), AttributeType::Integer}}};
    const QString file = dir.path() + QStringLiteral("/two.sqlite");
    auto store = std::make_shared<PersistentStoreCoordinator>(model);
    Error error;
    ASSERT_TRUE(store->addSQLiteStore(file, &error)) << error.description().toStdString();
    ManagedObjectContext writer(store);
    writer.insertNewObject(QStringLiteral("Item"))->setValue(QStringLiteral("Name"), QStringLiteral("first"));
    ASSERT_TRUE(writer.save(&error));
    // Raw updates that the store never sees, showing whether rows read before them were used.
    auto behindTheBack = [&](const QString& name) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("behind"));
            db.setDatabaseName(file);
            ASSERT_TRUE(db.open());
            ASSERT_TRUE(QSqlQuery(db).exec(QStringLiteral("UPDATE Item SET Name = '%1'").arg(name)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("behind"));
    };
    // A save of Other leaves the rows in use, so "first" shows and not the file's "behind". A save
    // of Item makes them stale, so the file is read again: "behind", then the saved row.
    const std::pair<const char*, QStringList> cases[] = {{"Other", {"first"}}, {"Item", {"behind", "saved"}}};
    for (const auto& [entity, expected] : cases) {
        SCOPED_TRACE(entity);
        // Each round starts with every Item name back at "first" before the rows are read.
        behindTheBack(QStringLiteral("first"));
        BackgroundFetch rows(*store, everything());
        // The rows must be read in full before the raw change and the save.
        ASSERT_TRUE(testsupport::waitUntil([&] { return rows.isFinished(); }));
        behindTheBack(QStringLiteral("behind"));
        if (entity == QLatin1String("Item"))
            writer.insertNewObject(QStringLiteral("Item"))->setValue(QStringLiteral("Name"), QStringLiteral("saved"));
        else
            writer.insertNewObject(QStringLiteral("Other"))->setValue(QStringLiteral("K"), 1);
        ASSERT_TRUE(writer.save(&error));
        // A new reader context on the same coordinator holds no records, so every name comes from
        // the rows or the file.
        ManagedObjectContext reader(store);
        QStringList names;
        for (const auto& o : reader.executeFetchRequest(everything(), rows, &error))
            names << o->value(QStringLiteral("Name")).toString();
        EXPECT_EQ(names, expected);
        EXPECT_TRUE(error.domain.isEmpty());
    }
}

TEST_F(BackgroundFetchTest, AContextKeepsTheRecordsItHoldsAndTheReadOnesOutliveIt)
{
    QList<ManagedObjectPtr> kept;
    {
        auto ctx = open();
        const auto first = ctx->executeFetchRequest(everything());
        BackgroundFetch rows(ctx->persistentStoreCoordinator(), everything());
        // Merging the rows into a context that already holds those rows returns the same records,
        // not a second one per row.
        EXPECT_EQ(ctx->executeFetchRequest(everything(), rows), first) << "no second record for a row";

        auto other = open();
        BackgroundFetch more(other->persistentStoreCoordinator(), numbersOnly());
        // `kept` outlives the scope, in which both contexts and coordinators end.
        kept = other->executeFetchRequest(numbersOnly(), more);
    }
    // Their context and store are gone; what they hold stays readable.
    ASSERT_EQ(kept.size(), 3);
    // N was in the partial rows, so it reads without any store.
    EXPECT_EQ(kept[2]->value(QStringLiteral("N")).toInt(), 2);
    EXPECT_EQ(kept[2]->managedObjectContext(), nullptr);
}

TEST_F(BackgroundFetchTest, RowsThatCouldNotBeReadAreReadByTheContext)
{
    const QStringList all{"0 n0", "1 n1", "2 n2"};
    {
        // The file is gone from its path while the context's connection
        // still has it open.
        auto ctx = open();
        // The background read, started after the rename, finds no file at the path, while the
        // context's own open connection is unaffected.
        ASSERT_TRUE(QFile::rename(path(), path() + QStringLiteral(".away")));
        BackgroundFetch rows(ctx->persistentStoreCoordinator(), everything());
        ASSERT_TRUE(testsupport::waitUntil([&] { return rows.isFinished(); }));
        ASSERT_TRUE(QFile::rename(path() + QStringLiteral(".away"), path()));
        Error error;
        // Rows that could not be read are read by the context at fetch time, so all three come
        // back.
        EXPECT_EQ(namesOf(ctx->executeFetchRequest(everything(), rows, &error)), all);
        EXPECT_TRUE(error.domain.isEmpty());
    }
    {
        // Another writer holds the file while the rows would be read.
        auto ctx = open();
        std::optional<BackgroundFetch> rows;
        {
            QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            writer.setDatabaseName(path());
            ASSERT_TRUE(writer.open());
            QSqlQuery q(writer);
            // The exclusive lock is held while the background read runs, so that read fails; the
            // update is then committed before the context fetches.
            ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
            rows.emplace(ctx->persistentStoreCoordinator(), everything());
            ASSERT_TRUE(testsupport::waitUntil([&] { return rows->isFinished(); }));
            ASSERT_TRUE(q.exec(QStringLiteral("UPDATE Item SET Name = 'late ' || N WHERE N = 2")));
            ASSERT_TRUE(q.exec(QStringLiteral("COMMIT")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        Error error;
        // The context reads the file itself after the commit, so it sees "late 2".
        EXPECT_EQ(namesOf(ctx->executeFetchRequest(everything(), *rows, &error)),
                  QStringList({"0 n0", "1 n1", "2 late 2"}));
        EXPECT_TRUE(error.domain.isEmpty());
    }
    {
        // A database of one connection alone is never read by another.
        auto c = std::make_shared<PersistentStoreCoordinator>(testModel());
        Error error;
        // An in-memory database lives only in this coordinator's connection.
        ASSERT_TRUE(c->addSQLiteStore(QStringLiteral(":memory:"), &error));
        ManagedObjectContext ctx(c);
        ctx.insertNewObject(QStringLiteral("Item"))->setValue(QStringLiteral("N"), 5);
        ASSERT_TRUE(ctx.save(&error));
        BackgroundFetch rows(*c, everything());
        // The rows count as finished at once, with nothing read from another connection; the
        // context's own fetch still finds the one saved row.
        EXPECT_TRUE(rows.isFinished());
        EXPECT_EQ(ctx.executeFetchRequest(everything(), rows, &error).size(), 1);
    }
}
