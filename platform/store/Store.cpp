#include "platform/store/Store.h"

#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTime>
#include <QUuid>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sqlite3.h>

namespace platform {
namespace {

const QString kCocoaDomain = QStringLiteral("NSCocoaErrorDomain");
constexpr int kCorruptFile = 259;        // file is not in the correct format
constexpr int kModelMismatch = 134100;   // store is not of this model
constexpr int kStoreOpenFailed = 134080;
constexpr int kSaveFailed = 134030;
constexpr int kFetchFailed = 134060;
constexpr int kStoreBusy = 134090;       // another connection holds the file past the wait

// What Qt's driver gives each connection to wait for another's lock.
constexpr int kSQLiteOwnLockWaitMs = 5000;

QString quoteIdent(const QString& s) { return QLatin1Char('"') + QString(s).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); }

QString sqlType(AttributeType t)
{
    switch (t) {
    case AttributeType::Integer:
    case AttributeType::Boolean:
        return QStringLiteral("INTEGER");
    case AttributeType::Float:
        return QStringLiteral("REAL");
    case AttributeType::String:
    case AttributeType::Date:
    case AttributeType::TimeOfDay:
    case AttributeType::WallReading:
        return QStringLiteral("TEXT");
    }
    return QStringLiteral("TEXT");
}

Error storeError(int code, const QString& description, const QString& path, const QSqlError& sql = QSqlError())
{
    QVariantMap info{{Error::LocalizedDescriptionKey, description}, {Error::FilePathKey, path}};
    if (sql.isValid() && sql.type() != QSqlError::NoError) {
        info.insert(QStringLiteral("NSSQLiteErrorDomain"), sql.nativeErrorCode());
        info.insert(QStringLiteral("reason"), sql.text());
    }
    return Error(kCocoaDomain, code, info);
}

// The file is held by another program (SQLITE_BUSY, SQLITE_LOCKED and their
// extended codes): nothing is wrong with it.
bool isBusy(const QSqlError& sql)
{
    const int code = sql.nativeErrorCode().toInt() & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// A failed read of the schema: a file another program holds is not called
// damaged, or its owner might throw away a good store.
Error unreadableStoreError(int code, const QString& description, const QString& path, const QSqlError& sql)
{
    if (isBusy(sql))
        return storeError(kStoreBusy, QStringLiteral("The store file is in use by another program."), path, sql);
    return storeError(code, description, path, sql);
}

void setBusyTimeout(const QSqlDatabase& db, int ms)
{
    QSqlQuery(db).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(std::max(ms, 0)));
}

} // namespace

int EntityDescription::indexOf(const QString& attribute) const
{
    // A name that shares the model's string is found by its data alone:
    // records are read thousands of times a launch.
    const QChar* data = attribute.constData();
    for (int i = 0; i < attributes.size(); ++i)
        if (attributes[i].name.constData() == data && attributes[i].name.size() == attribute.size())
            return i;
    for (int i = 0; i < attributes.size(); ++i)
        if (attributes[i].name == attribute)
            return i;
    return -1;
}

const EntityDescription* ManagedObjectModel::entity(const QString& n) const
{
    for (const auto& e : entities)
        if (e.name == n)
            return &e;
    return nullptr;
}

QVariant toStoreValue(AttributeType type, const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    switch (type) {
    case AttributeType::Integer:
        return v.toLongLong();
    case AttributeType::Boolean:
        return v.toBool() ? 1 : 0;
    case AttributeType::Float:
        return v.toDouble();
    case AttributeType::String:
        return v.toString();
    case AttributeType::Date: {
        // A moment given with its offset keeps it: it says what the wall
        // clock showed then. Any other is written in UTC.
        const QDateTime d = v.toDateTime();
        if (!d.isValid())
            return QVariant();
        return d.timeSpec() == Qt::OffsetFromUTC ? QVariant(d.toString(Qt::ISODateWithMs))
                                                 : QVariant(d.toUTC().toString(Qt::ISODateWithMs));
    }
    case AttributeType::TimeOfDay: {
        const QTime t = v.typeId() == QMetaType::QDateTime ? v.toDateTime().time() : v.toTime();
        return t.isValid() ? QVariant(t.toString(QStringLiteral("HH:mm:ss"))) : QVariant();
    }
    case AttributeType::WallReading: {
        // Always with its offset, "+00:00" too: "Z" is the form of a moment
        // kept without one.
        if (v.metaType() == QMetaType::fromType<WallReading>()) {
            const QString text = v.value<WallReading>().toString();
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        return toStoreValue(AttributeType::Date, v);
    }
    }
    return QVariant();
}

namespace {

// Digits at s[at], s[at + 1], ...; -1 when any is not a digit. Reads UTF-16
// text and the store's UTF-8 bytes alike.
template <class Char>
int digitsAt(const Char* s, qsizetype at, int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const auto c = char16_t(s[at + i]);
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

// The forms this store writes are read without Qt's general date parsers,
// which cost microseconds a value and a launch reads thousands of records;
// anything else still goes through them (the callers' fallback).
template <class Char>
std::optional<QTime> storedTimeOfDay(const Char* s, qsizetype size) // "HH:mm:ss"
{
    if (size == 8 && s[2] == Char(':') && s[5] == Char(':')) {
        const int h = digitsAt(s, 0, 2), m = digitsAt(s, 3, 2), sec = digitsAt(s, 6, 2);
        if (h >= 0 && m >= 0 && sec >= 0 && QTime::isValid(h, m, sec))
            return QTime(h, m, sec);
    }
    return std::nullopt;
}

// "yyyy-MM-ddTHH:mm:ss.zzzZ", or with "+HH:MM" or "-HH:MM" for the Z: the
// wall clock's date and time, and the offset when one is given.
struct StoredMoment {
    QDateTime wall; // as written, in UTC
    std::optional<int> offset;
    QDateTime moment() const { return wall.addSecs(-offset.value_or(0)); }
};

template <class Char>
std::optional<StoredMoment> storedMomentParts(const Char* s, qsizetype size)
{
    if ((size != 24 && size != 29) || s[4] != Char('-') || s[7] != Char('-') || s[10] != Char('T') || s[13] != Char(':') ||
        s[16] != Char(':') || s[19] != Char('.'))
        return std::nullopt;
    const QDate date(digitsAt(s, 0, 4), digitsAt(s, 5, 2), digitsAt(s, 8, 2));
    const int h = digitsAt(s, 11, 2), m = digitsAt(s, 14, 2), sec = digitsAt(s, 17, 2), ms = digitsAt(s, 20, 3);
    if (!date.isValid() || !QTime::isValid(h, m, sec, ms))
        return std::nullopt;
    const QDateTime wall(date, QTime(h, m, sec, ms), Qt::UTC);
    if (size == 24)
        return s[23] == Char('Z') ? std::optional<StoredMoment>(StoredMoment{wall, std::nullopt}) : std::nullopt;
    const int oh = digitsAt(s, 24, 2), om = digitsAt(s, 27, 2);
    if ((s[23] != Char('+') && s[23] != Char('-')) || s[26] != Char(':') || oh < 0 || oh > 14 || om < 0 || om > 59)
        return std::nullopt;
    return StoredMoment{wall, (s[23] == Char('-') ? -1 : 1) * (oh * 3600 + om * 60)};
}

template <class Char>
std::optional<QDateTime> storedMoment(const Char* s, qsizetype size)
{
    const std::optional<StoredMoment> p = storedMomentParts(s, size);
    if (!p)
        return std::nullopt;
    if (!p->offset)
        return p->wall;
    return QDateTime(p->wall.date(), p->wall.time(), Qt::OffsetFromUTC, *p->offset);
}

template <class Char>
std::optional<WallReading> storedWallReading(const Char* s, qsizetype size)
{
    const std::optional<StoredMoment> p = storedMomentParts(s, size);
    if (!p)
        return std::nullopt;
    return p->offset ? WallReading(p->moment(), *p->offset) : WallReading::withoutOffset(p->wall);
}

QTime parseTimeOfDay(const QString& s)
{
    if (const auto t = storedTimeOfDay(s.utf16(), s.size()))
        return *t;
    return QTime::fromString(s, QStringLiteral("HH:mm:ss"));
}

QDateTime parseMoment(const QString& s)
{
    if (const auto d = storedMoment(s.utf16(), s.size()))
        return *d;
    const QDateTime d = QDateTime::fromString(s, Qt::ISODateWithMs);
    return d.timeSpec() == Qt::OffsetFromUTC ? d : d.toUTC();
}

WallReading parseWallReading(const QString& s)
{
    if (const auto w = storedWallReading(s.utf16(), s.size()))
        return *w;
    const QDateTime d = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (d.timeSpec() == Qt::OffsetFromUTC)
        return WallReading(d, d.offsetFromUtc());
    // Qt reads an offset of 0 as UTC: told apart from "Z" by its text.
    if (d.isValid() && (s.endsWith(QLatin1String("+00:00")) || s.endsWith(QLatin1String("-00:00"))))
        return WallReading(d, 0);
    return WallReading::withoutOffset(d);
}

} // namespace

QVariant fromStoreValue(AttributeType type, const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    switch (type) {
    case AttributeType::Integer:
        return v.toLongLong();
    case AttributeType::Boolean:
        return v.toLongLong() != 0;
    case AttributeType::Float:
        return v.toDouble();
    case AttributeType::String:
        return v.toString();
    case AttributeType::Date: {
        // The moment as stored, in UTC: a conversion to local time asks the
        // C library, which checks the zone file each time, and a store of
        // thousands of records would pay that per record at every fetch.
        const QDateTime d = parseMoment(v.toString());
        return d.isValid() ? QVariant(d) : QVariant();
    }
    case AttributeType::TimeOfDay: {
        const QTime t = parseTimeOfDay(v.toString());
        return t.isValid() ? QVariant(t) : QVariant();
    }
    case AttributeType::WallReading: {
        const WallReading w = parseWallReading(v.toString());
        return w.isValid() ? QVariant::fromValue(w) : QVariant();
    }
    }
    return QVariant();
}

// ---------------------------------------------------------------- reading rows

namespace {

// The connection's own SQLite handle. Qt Sql copies every column of every
// row into its cache of QVariants, text through UTF-16: most of what a large
// fetch costs. With the handle rows are read straight into records.
// Only when the driver runs on the SQLite library this program calls (Debian's
// Qt uses the system library): otherwise null, and rows go through Qt Sql.
sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    QSqlDriver* driver = db.driver();
    const QVariant handle = driver ? driver->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    static const bool sameLibrary = [driver] {
        // The driver's code (its virtual table) lies in the library that
        // calls SQLite for it; that library must reach the same SQLite.
        Dl_info info{};
        if (!dladdr(*reinterpret_cast<void* const*>(driver), &info) || !info.dli_fname)
            return false;
        void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (!library)
            return false;
        const bool same = dlsym(library, "sqlite3_step") == reinterpret_cast<void*>(&sqlite3_step);
        dlclose(library);
        return same;
    }();
    return sameLibrary ? *static_cast<sqlite3* const*>(handle.constData()) : nullptr;
}

// A column as Qt's SQLite driver hands it over: integer, real, blob as
// bytes, anything else as text through UTF-16, NULL as a null string.
QVariant driverValue(sqlite3_stmt* st, int column)
{
    switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(st, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(st, column);
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(st, column)), sqlite3_column_bytes(st, column));
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    default:
        return QString(reinterpret_cast<const QChar*>(sqlite3_column_text16(st, column)),
                       sqlite3_column_bytes16(st, column) / qsizetype(sizeof(QChar)));
    }
}

bool isAscii(const unsigned char* text, int size)
{
    for (int i = 0; i < size; ++i)
        if (text[i] >= 0x80)
            return false;
    return true;
}

// Texts read last, per column: alarms share their sounds, repeat days and
// often names, and a record holding a shared string costs no allocation.
// Enough of them for the repeat-day patterns a large list mixes.
class RecentTexts {
public:
    QString take(const unsigned char* text, int size)
    {
        for (const QString& s : recent_)
            if (sameText(s, text, size))
                return s;
        QString s = QLatin1StringView(reinterpret_cast<const char*>(text), size).toString();
        recent_[next_] = s;
        next_ = (next_ + 1) % std::size(recent_);
        return s;
    }

private:
    static bool sameText(const QString& s, const unsigned char* ascii, int size)
    {
        if (s.size() != size)
            return false;
        const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
        for (int i = 0; i < size; ++i)
            if (u[i] != ascii[i])
                return false;
        return true;
    }

    QString recent_[16];
    std::size_t next_ = 0;
};

// A column as fromStoreValue would make it of what the driver hands over,
// without the detour where the stored form is the one this store writes.
QVariant columnValue(sqlite3_stmt* st, int column, AttributeType type, RecentTexts& recent)
{
    // One call that locks the connection per value; the value's own
    // accessors lock nothing. Safe: a Qt Sql connection is used by the
    // thread that opened it alone.
    sqlite3_value* value = sqlite3_column_value(st, column);
    const int storage = sqlite3_value_type(value);
    if (storage == SQLITE_NULL)
        return QVariant();
    switch (type) {
    case AttributeType::Integer:
        if (storage == SQLITE_INTEGER)
            return qint64(sqlite3_value_int64(value));
        break;
    case AttributeType::Boolean:
        if (storage == SQLITE_INTEGER)
            return sqlite3_value_int64(value) != 0;
        break;
    case AttributeType::Float:
        if (storage == SQLITE_FLOAT)
            return sqlite3_value_double(value);
        break;
    case AttributeType::String:
        if (storage == SQLITE_TEXT) {
            const unsigned char* text = sqlite3_value_text(value);
            const int size = sqlite3_value_bytes(value);
            // Other text reads as the driver reads it, odd bytes included.
            if (isAscii(text, size))
                return recent.take(text, size);
        }
        break;
    case AttributeType::Date:
        if (storage == SQLITE_TEXT)
            if (const auto d = storedMoment(sqlite3_value_text(value), sqlite3_value_bytes(value)))
                return *d;
        break;
    case AttributeType::TimeOfDay:
        if (storage == SQLITE_TEXT)
            if (const auto t = storedTimeOfDay(sqlite3_value_text(value), sqlite3_value_bytes(value)))
                return *t;
        break;
    case AttributeType::WallReading:
        if (storage == SQLITE_TEXT)
            if (const auto w = storedWallReading(sqlite3_value_text(value), sqlite3_value_bytes(value)))
                return QVariant::fromValue(*w);
        break;
    }
    return fromStoreValue(type, driverValue(st, column));
}

// Binds as Qt's driver binds: integers, reals, text, NULL.
int bindValue(sqlite3_stmt* st, int index, const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return sqlite3_bind_null(st, index);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(st, index, v.toLongLong());
    case QMetaType::Double:
        return sqlite3_bind_double(st, index, v.toDouble());
    default: {
        const QString text = v.toString();
        return sqlite3_bind_text16(st, index, text.utf16(), int(text.size() * qsizetype(sizeof(QChar))), SQLITE_TRANSIENT);
    }
    }
}

// The rows of one SELECT whose first column is the rowid, then the given
// attributes in order: straight from SQLite where it can, through Qt Sql
// otherwise.
class RowReader {
public:
    RowReader(const QSqlDatabase& db, const EntityDescription& entity, std::vector<int> attributes)
        : db_(db), entity_(entity), attributes_(std::move(attributes)), handle_(sqliteHandle(db)),
          recentTexts_(attributes_.size())
    {
    }
    ~RowReader()
    {
        if (stmt_)
            sqlite3_finalize(stmt_);
    }
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    bool exec(const QString& sql, const std::optional<QVariant>& bound)
    {
        if (!handle_) {
            query_.emplace(db_);
            query_->setForwardOnly(true);
            query_->prepare(sql);
            if (bound)
                query_->addBindValue(*bound);
            return query_->exec();
        }
        const QByteArray text = sql.toUtf8();
        int rc = sqlite3_prepare_v2(handle_, text.constData(), int(text.size()), &stmt_, nullptr);
        if (rc == SQLITE_OK && bound)
            rc = bindValue(stmt_, 1, *bound);
        return rc == SQLITE_OK || fail(rc);
    }

    // False at the end of the rows, and on a failure (then error() tells).
    bool next()
    {
        if (query_) {
            if (query_->next())
                return true;
            if (query_->lastError().type() != QSqlError::NoError)
                failed_ = true;
            return false;
        }
        if (failed_)
            return false;
        const int rc = sqlite3_step(stmt_);
        return rc == SQLITE_ROW || (rc != SQLITE_DONE && fail(rc));
    }

    qint64 rowid() const { return query_ ? query_->value(0).toLongLong() : sqlite3_column_int64(stmt_, 0); }
    const std::vector<int>& attributes() const { return attributes_; }
    // The k-th selected attribute of the current row.
    QVariant value(std::size_t k) const
    {
        const AttributeType type = entity_.attributes[attributes_[k]].type;
        const int column = int(k) + 1;
        return query_ ? fromStoreValue(type, query_->value(column)) : columnValue(stmt_, column, type, recentTexts_[k]);
    }

    bool failed() const { return failed_; }
    QSqlError error() const
    {
        if (query_)
            return query_->lastError();
        return QSqlError(QStringLiteral("Unable to fetch row"), QString::fromUtf8(sqlite3_errmsg(handle_)),
                         QSqlError::StatementError, QString::number(errorCode_));
    }

private:
    bool fail(int rc)
    {
        failed_ = true;
        errorCode_ = rc;
        return false;
    }

    QSqlDatabase db_;
    const EntityDescription& entity_;
    std::vector<int> attributes_;
    sqlite3* handle_;
    sqlite3_stmt* stmt_ = nullptr;
    std::optional<QSqlQuery> query_;
    mutable std::vector<RecentTexts> recentTexts_;
    bool failed_ = false;
    int errorCode_ = SQLITE_OK;
};

// Bit i stands for attribute i. An entity too wide for the mask is always
// read whole.
std::uint64_t everyAttribute(const EntityDescription& e)
{
    return e.attributes.size() < 64 ? (std::uint64_t(1) << e.attributes.size()) - 1 : 0;
}

std::vector<int> attributesIn(std::uint64_t mask, const EntityDescription& e)
{
    std::vector<int> out;
    for (int i = 0; i < e.attributes.size(); ++i)
        if (mask == 0 || (mask >> i & 1))
            out.push_back(i);
    return out;
}

// The attributes a request reads now; 0 for all of them.
std::uint64_t fetchedMask(const EntityDescription& e, const QStringList& properties)
{
    if (!everyAttribute(e))
        return 0;
    std::uint64_t fetched = 0;
    for (const QString& name : properties) {
        const int i = e.indexOf(name);
        if (i < 0)
            throw std::invalid_argument(("no attribute " + name).toStdString());
        fetched |= std::uint64_t(1) << i;
    }
    return fetched;
}

QString selectSql(const EntityDescription& e, const std::vector<int>& attributes)
{
    QStringList cols;
    for (int i : attributes)
        cols << quoteIdent(e.attributes[i].name);
    return QStringLiteral("SELECT rowid, %1 FROM %2").arg(cols.join(QStringLiteral(", ")), quoteIdent(e.name));
}

} // namespace

// ---------------------------------------------------------------- records

ManagedObject::ManagedObject(const EntityDescription& entity) : entity_(entity), values_(entity.attributes.size()) {}

ManagedObject::ManagedObject(Fetched, const EntityDescription& entity, qint64 rowid, std::uint64_t fetched)
    : entity_(entity), values_(fetched ? std::popcount(fetched) : entity.attributes.size()), layout_(fetched),
      unfetched_(fetched ? everyAttribute(entity) & ~fetched : 0), state_(State::Saved), rowid_(rowid)
{
}

QVariant& ManagedObject::slot(int i) const
{
    if (!layout_)
        return values_[i];
    const std::uint64_t before = (std::uint64_t(1) << i) - 1;
    if (layout_ >> i & 1)
        return values_[std::popcount(layout_ & before)];
    if (!rest_)
        rest_ = std::make_unique<QVariant[]>(std::popcount(everyAttribute(entity_) & ~layout_));
    return rest_[std::popcount(~layout_ & before)];
}

std::shared_ptr<ManagedObject> ManagedObject::createUnattached(const EntityDescription& entity)
{
    return std::make_shared<ManagedObject>(entity);
}

namespace {
std::atomic<quint64> g_changeStamp{1};

// Saves that wrote rows of an entity, by its name: a BackgroundFetch
// started before one of them read what may have changed.
std::mutex g_savesLock;
std::map<QString, quint64> g_saves;

quint64 savesOf(const QString& entity)
{
    std::lock_guard lock(g_savesLock);
    const auto it = g_saves.find(entity);
    return it == g_saves.end() ? 0 : it->second;
}

// Files a BackgroundFetch is reading. A store opens its file only once none
// reads it: two copies of SQLite in one process (Qt's driver may bring its
// own) would undo each other's file locks.
std::mutex g_readingLock;
std::condition_variable g_readDone;
std::multiset<QString> g_reading;

void waitForReadsOf(const QString& path)
{
    std::unique_lock lock(g_readingLock);
    g_readDone.wait(lock, [&] { return !g_reading.contains(path); });
}
} // namespace

quint64 ManagedObject::changeStamp() { return g_changeStamp.load(std::memory_order_relaxed); }

const QVariant& ManagedObject::value(const QString& attribute) const
{
    const int i = entity_.indexOf(attribute);
    if (i < 0)
        throw std::invalid_argument(("no attribute " + attribute + " in " + entity_.name).toStdString());
    return valueAt(i);
}

const QVariant& ManagedObject::valueAt(int i) const
{
    if (unfetched_ >> i & 1) [[unlikely]]
        fetchLeftOut();
    return slot(i);
}

void ManagedObject::fetchLeftOut() const
{
    if (context_) {
        context_->fetchLeftOut(entity_);
        return;
    }
    if (!detachedStore_ || !detachedStore_->hasStore())
        return;
    // Out of its context: this record alone.
    RowReader rows(detachedStore_->database(), entity_, attributesIn(unfetched_, entity_));
    const QString sql = selectSql(entity_, rows.attributes()) + QStringLiteral(" WHERE rowid = ?");
    if (!rows.exec(sql, QVariant(rowid_)))
        return;
    if (rows.next()) {
        for (std::size_t k = 0; k < rows.attributes().size(); ++k)
            slot(rows.attributes()[k]) = rows.value(k);
    } else if (rows.failed()) {
        return; // unreadable now: asked again at the next use
    }
    unfetched_ = 0; // read, or its row is gone: nothing more to read
}

void ManagedObject::setValue(const QString& attribute, const QVariant& value)
{
    const int i = entity_.indexOf(attribute);
    if (i < 0)
        throw std::invalid_argument(("no attribute " + attribute + " in " + entity_.name).toStdString());
    // Normalise through the store form so what is read back is what is saved.
    // Read through const: a write access would give the record a copy of
    // the attribute list of its own.
    const AttributeType t = std::as_const(entity_.attributes)[i].type;
    const QVariant normal = fromStoreValue(t, toStoreValue(t, value));
    // A value never read is written over without a look at the store.
    const bool unread = unfetched_ >> i & 1;
    QVariant& held = slot(i);
    if (!unread && held == normal && held.isNull() == normal.isNull())
        return;
    unfetched_ &= ~(std::uint64_t(1) << i);
    held = normal;
    g_changeStamp.fetch_add(1, std::memory_order_relaxed);
    if (state_ == State::Saved)
        markChanged(i);
}

void ManagedObject::markChanged(int i)
{
    const auto at = std::lower_bound(changed_.begin(), changed_.end(), i);
    if (at == changed_.end() || *at != i)
        changed_.insert(at, i);
}

// ---------------------------------------------------------------- coordinator

PersistentStoreCoordinator::PersistentStoreCoordinator(ManagedObjectModel model) : model_(std::move(model)) {}

PersistentStoreCoordinator::~PersistentStoreCoordinator()
{
    if (!connection_.isEmpty()) {
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
    }
}

QSqlDatabase PersistentStoreCoordinator::database() const { return QSqlDatabase::database(connection_, false); }

bool PersistentStoreCoordinator::addSQLiteStore(const QString& path, Error* error)
{
    const QString name = openConnection(path, true, error);
    if (name.isEmpty())
        return false;
    connection_ = name;
    path_ = path;
    return true;
}

bool PersistentStoreCoordinator::reopen(Error* error)
{
    if (!hasStore())
        return false;
    // The file must still hold this store: a file made anew in its place
    // gets no partial copy of the records.
    if (!QFileInfo(path_).isFile()) {
        if (error)
            *error = storeError(kStoreOpenFailed, QStringLiteral("The store file is gone."), path_);
        return false;
    }
    const QString name = openConnection(path_, false, error);
    if (name.isEmpty())
        return false;
    {
        QSqlDatabase old = QSqlDatabase::database(connection_, false);
        old.close();
    }
    QSqlDatabase::removeDatabase(connection_);
    connection_ = name;
    if (readLockWait_)
        setBusyTimeout(database(), *readLockWait_);
    return true;
}

void PersistentStoreCoordinator::setReadLockWait(std::optional<int> ms)
{
    readLockWait_ = ms;
    if (hasStore())
        setBusyTimeout(database(), ms.value_or(kSQLiteOwnLockWaitMs));
}

QString PersistentStoreCoordinator::openConnection(const QString& path, bool layOutEmpty, Error* error)
{
    const QString name = QStringLiteral("store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    waitForReadsOf(path);
    auto fail = [&](const Error& e) {
        if (error)
            *error = e;
        return QString();
    };
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            Error e = storeError(kStoreOpenFailed, QStringLiteral("The store file could not be opened."), path, db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            return fail(e);
        }
        Error e;
        [&] {
            QSqlQuery q(db);
            // Reading the schema is the first touch of the file; a file that
            // is not a database fails here, before anything is written.
            if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) {
                e = unreadableStoreError(kCorruptFile, QStringLiteral("The file couldn\u2019t be opened because it isn\u2019t in the correct format."), path, q.lastError());
                return;
            }
            QStringList tables;
            while (q.next())
                tables << q.value(0).toString();
            tables.removeIf([](const QString& t) { return t.startsWith(QLatin1String("sqlite_")); });

            int present = 0;
            for (const auto& ent : model_.entities) {
                if (!tables.contains(ent.name))
                    continue;
                ++present;
                QSqlQuery info(db);
                if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdent(ent.name)))) {
                    e = unreadableStoreError(kCorruptFile, QStringLiteral("The store could not be read."), path, info.lastError());
                    return;
                }
                QStringList cols;
                while (info.next())
                    cols << info.value(1).toString();
                for (const auto& a : ent.attributes)
                    if (!cols.contains(a.name)) {
                        e = storeError(kModelMismatch, QStringLiteral("The model used to open the store is incompatible with the one used to create the store."), path);
                        return;
                    }
            }
            if (present == model_.entities.size()) {
                ok = true;
                return;
            }
            if (present > 0 || !tables.isEmpty() || !layOutEmpty) {
                e = storeError(kModelMismatch, QStringLiteral("The model used to open the store is incompatible with the one used to create the store."), path);
                return;
            }
            // An empty database: lay out the model.
            if (!db.transaction()) {
                e = storeError(kStoreOpenFailed, QStringLiteral("The store could not be created."), path, db.lastError());
                return;
            }
            for (const auto& ent : model_.entities) {
                QStringList cols;
                for (const auto& a : ent.attributes)
                    cols << quoteIdent(a.name) + QLatin1Char(' ') + sqlType(a.type);
                QSqlQuery c(db);
                if (!c.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteIdent(ent.name), cols.join(QStringLiteral(", "))))) {
                    e = storeError(kStoreOpenFailed, QStringLiteral("The store could not be created."), path, c.lastError());
                    db.rollback();
                    return;
                }
            }
            if (!db.commit()) {
                e = storeError(kStoreOpenFailed, QStringLiteral("The store could not be created."), path, db.lastError());
                db.rollback();
                return;
            }
            ok = true;
        }();
        if (!ok) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            return fail(e);
        }
    }
    return name;
}

// ---------------------------------------------------------------- context

// What a read on a thread of its own brought of the values that records of
// the context lacked when it started.
struct ManagedObjectContext::LeftOutRead {
    struct Entity {
        EntityDescription description;
        std::vector<int> attributes;
        std::vector<qint64> rowids; // in rowid order
        std::vector<QVariant> values; // attributes.size() a row
    };
    std::vector<Entity> entities;
    bool whole = false; // every row of each read
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};
    std::thread thread;
};

std::vector<ManagedObjectContext::Registry::Entry>::iterator ManagedObjectContext::Registry::lowerBound(qint64 rowid)
{
    if (entries_.empty() || entries_.back().first < rowid)
        return entries_.end();
    return std::lower_bound(entries_.begin(), entries_.end(), rowid,
                            [](const Entry& e, qint64 r) { return e.first < r; });
}

void ManagedObjectContext::Registry::insert(qint64 rowid, ManagedObjectPtr object)
{
    const auto at = lowerBound(rowid);
    if (at == entries_.end() || at->first != rowid)
        insertAt(at, rowid, std::move(object));
}

ManagedObjectContext::ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator)
    : coordinator_(std::move(coordinator))
{
}

ManagedObjectContext::~ManagedObjectContext()
{
    if (leftOutRead_) {
        leftOutRead_->cancelled.store(true, std::memory_order_relaxed);
        leftOutRead_->thread.join();
    }
    for (auto& [n, m] : registered_)
        for (auto& [id, o] : m)
            detach(*o);
    for (auto& o : inserted_)
        o->context_ = nullptr;
}

const EntityDescription& ManagedObjectContext::entityOrDie(const QString& name) const
{
    const EntityDescription* e = coordinator_->model().entity(name);
    if (!e)
        throw std::invalid_argument(("no entity " + name).toStdString());
    return *e;
}

bool ManagedObjectContext::matches(const ManagedObject& o, const Predicate& p)
{
    const int i = o.entity().indexOf(p.attribute);
    if (i < 0)
        return false;
    const AttributeType t = o.entity().attributes[i].type;
    return toStoreValue(t, o.valueAt(i)) == toStoreValue(t, p.value);
}

void ManagedObjectContext::detach(ManagedObject& o)
{
    if (o.unfetched_)
        o.detachedStore_ = coordinator_;
    o.context_ = nullptr;
}

void ManagedObjectContext::fetchLeftOut(const EntityDescription& e)
{
    takeLeftOutRead();
    auto& reg = registered_[e.name];
    std::uint64_t lacking = 0;
    for (const auto& [rowid, o] : reg)
        lacking |= o->unfetched_;
    // While another program holds the file the records answer with what
    // they hold; the background read brings the rest.
    if (!lacking || held_)
        return;
    RowReader rows(coordinator_->database(), e, attributesIn(lacking, e));
    if (!rows.exec(selectSql(e, rows.attributes()) + QStringLiteral(" ORDER BY rowid"), std::nullopt)) {
        if (isBusy(rows.error()))
            heldByAnotherProgram(rows.error());
        return;
    }
    auto it = reg.begin();
    // A record whose row went meanwhile keeps nulls: the store has nothing
    // more of it.
    while (rows.next()) {
        const qint64 rowid = rows.rowid();
        for (; it != reg.end() && it->first < rowid; ++it)
            it->second->unfetched_ = 0;
        if (it == reg.end() || it->first != rowid)
            continue;
        ManagedObject& o = *it->second;
        for (std::size_t k = 0; k < rows.attributes().size(); ++k)
            if (const int i = rows.attributes()[k]; o.unfetched_ >> i & 1)
                o.slot(i) = rows.value(k);
        o.unfetched_ = 0;
        ++it;
    }
    // Unreadable now: each record is asked again at its next use.
    if (rows.failed()) {
        if (isBusy(rows.error()))
            heldByAnotherProgram(rows.error());
        return;
    }
    for (; it != reg.end(); ++it)
        it->second->unfetched_ = 0;
}

QList<ManagedObjectPtr> ManagedObjectContext::executeFetchRequest(const FetchRequest& request, Error* error)
{
    takeLeftOutRead();
    const EntityDescription& e = entityOrDie(request.entityName);
    const std::uint64_t fetched = fetchedMask(e, request.propertiesToFetch);
    int predicateIndex = -1;
    if (request.predicate) {
        predicateIndex = e.indexOf(request.predicate->attribute);
        if (predicateIndex < 0)
            throw std::invalid_argument(("no attribute " + request.predicate->attribute).toStdString());
    }
    auto failedWith = [&](const QSqlError& sql) {
        if (error)
            *error = storeError(kFetchFailed, QStringLiteral("The fetch failed."), coordinator_->path(), sql);
        return QList<ManagedObjectPtr>();
    };
    // Held by another program: asked again once the background read is
    // through, not at each fetch meanwhile.
    if (held_)
        return readWhole_.contains(e.name) ? fetchFromMemory(e, request) : failedWith(*held_);
    RowReader rows(coordinator_->database(), e, attributesIn(fetched, e));
    QString sql = selectSql(e, rows.attributes());
    if (request.predicate)
        sql += QStringLiteral(" WHERE %1 = ?").arg(quoteIdent(request.predicate->attribute));
    sql += QStringLiteral(" ORDER BY rowid");

    const bool started = rows.exec(sql, request.predicate ? std::optional<QVariant>(toStoreValue(
                                                                e.attributes[predicateIndex].type, request.predicate->value))
                                                          : std::nullopt);
    Registry& registered = registered_[e.name];
    const std::vector<int>& attributes = rows.attributes();
    auto nextRow = [&]() -> ManagedObjectPtr {
        const qint64 rowid = rows.rowid();
        const auto at = registered.lowerBound(rowid);
        if (at == registered.end() || at->first != rowid) {
            // Read straight into the new record, in the order it keeps them.
            auto o = std::make_shared<ManagedObject>(ManagedObject::Fetched(), e, rowid, fetched);
            for (std::size_t k = 0; k < attributes.size(); ++k)
                o->values_[qsizetype(k)] = rows.value(k);
            o->context_ = this;
            registered.insertAt(at, rowid, o);
            return o;
        }
        ManagedObject& o = *at->second;
        if (o.changed_.empty() && o.state_ == ManagedObject::State::Saved) {
            bool refreshed = false;
            for (std::size_t k = 0; k < attributes.size(); ++k) {
                const int i = attributes[k];
                QVariant value = rows.value(k);
                QVariant& held = o.slot(i);
                if ((o.unfetched_ >> i & 1) || held != value) {
                    held = std::move(value);
                    refreshed = true;
                }
            }
            // Attributes this fetch left out keep what was read of them.
            o.unfetched_ = fetched ? o.unfetched_ & ~fetched : 0;
            if (refreshed)
                g_changeStamp.fetch_add(1, std::memory_order_relaxed);
        }
        return at->second;
    };
    // Rows read before a failure still refresh their records; the fetch
    // itself fails: part of the rows is not the store's content. A file held
    // by another program leaves what is held.
    auto failed = [&] {
        const QSqlError sql = rows.error();
        if (!isBusy(sql))
            return failedWith(sql);
        heldByAnotherProgram(sql);
        return readWhole_.contains(e.name) ? fetchFromMemory(e, request) : failedWith(sql);
    };
    if (!started)
        return failed();
    QList<ManagedObjectPtr> out;
    if (!request.predicate) {
        // Every row, already in store order: nothing to merge.
        while (rows.next())
            if (ManagedObjectPtr o = nextRow(); o->state_ != ManagedObject::State::Deleted)
                out << o;
        if (rows.failed())
            return failed();
        readWhole_.insert(e.name);
        for (auto& o : inserted_)
            if (o->entity().name == e.name)
                out << o;
        return out;
    }
    std::map<qint64, ManagedObjectPtr> byRow;
    while (rows.next()) {
        ManagedObjectPtr o = nextRow();
        byRow.emplace(o->rowid_, std::move(o));
    }
    if (rows.failed())
        return failed();
    // Unsaved edits decide membership too.
    for (auto& [rowid, o] : registered_[e.name]) {
        if (o->changed_.empty() || !request.predicate)
            continue;
        if (matches(*o, *request.predicate))
            byRow.emplace(rowid, o);
        else
            byRow.erase(rowid);
    }
    for (auto& [rowid, o] : byRow)
        if (o->state_ != ManagedObject::State::Deleted)
            out << o;
    for (auto& o : inserted_)
        if (o->entity().name == e.name && (!request.predicate || matches(*o, *request.predicate)))
            out << o;
    return out;
}

struct BackgroundFetch::Read {
    std::atomic<bool> finished{false};
    bool whole = false; // every row read, none failed
    std::vector<std::pair<qint64, ManagedObjectPtr>> records; // in rowid order
};

QList<ManagedObjectPtr> ManagedObjectContext::executeFetchRequest(const FetchRequest& request, BackgroundFetch& read,
                                                                  Error* error)
{
    const EntityDescription& e = entityOrDie(request.entityName);
    Registry& registered = registered_[e.name];
    const std::unique_ptr<BackgroundFetch::Read> made = read.take(coordinator_->path(), request);
    // Records of rows this context already mirrors would be second copies.
    if (!made || registered.begin() != registered.end())
        return executeFetchRequest(request, error);
    QList<ManagedObjectPtr> out;
    out.reserve(qsizetype(made->records.size()));
    for (auto& [rowid, o] : made->records) {
        o->context_ = this;
        out << o;
    }
    registered.adopt(std::move(made->records));
    readWhole_.insert(e.name);
    for (auto& o : inserted_)
        if (o->entity().name == e.name)
            out << o;
    return out;
}

// ---------------------------------------------------------------- background fetch

namespace {
bool fileOfItsOwn(const QString& path)
{
    // An in-memory or temporary database is its connection's alone: another
    // connection would see another database.
    return !path.isEmpty() && path != QLatin1String(":memory:") && !path.startsWith(QLatin1String("file:")) &&
           QFileInfo(path).isFile();
}

bool sameRequest(const FetchRequest& a, const FetchRequest& b)
{
    return a.entityName == b.entityName && !a.predicate && !b.predicate && a.propertiesToFetch == b.propertiesToFetch;
}
} // namespace

namespace {
// Where the records of one read live: cut one after another from blocks of
// their own, whose pages are filled in ahead in runs, and handed back all
// together when the last of the records goes. Made one by one, thousands
// of records cost a page fault every few of them and, off the main thread,
// a call that changes the process's mappings and stalls its other threads.
class RecordBlocks {
public:
    void* allocate(std::size_t bytes, std::size_t align)
    {
        auto at = [&] { return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(next_) + align - 1) & ~(align - 1)); };
        if (!next_ || at() + bytes > end_) {
            const std::size_t size = std::max(kBlock, bytes + align);
            void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                throw std::bad_alloc();
            blocks_.emplace_back(block, size);
            next_ = filled_ = static_cast<char*>(block);
            end_ = next_ + size;
        }
        char* p = at();
        next_ = p + bytes;
        if (next_ > filled_) {
            const std::size_t run = std::min<std::size_t>((next_ - filled_ + kRun - 1) / kRun * kRun, end_ - filled_);
#ifdef MADV_POPULATE_WRITE
            // A kernel without it faults the pages in one by one.
            madvise(filled_, run, MADV_POPULATE_WRITE);
#endif
            filled_ += run;
        }
        return p;
    }
    void ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void unref()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

private:
    ~RecordBlocks()
    {
        for (const auto& [block, size] : blocks_)
            munmap(block, size);
    }
    static constexpr std::size_t kBlock = std::size_t(1) << 20;
    static constexpr std::size_t kRun = std::size_t(64) << 10;
    std::vector<std::pair<void*, std::size_t>> blocks_;
    char* next_ = nullptr;
    char* filled_ = nullptr;
    char* end_ = nullptr;
    std::atomic<long> refs_{1};
};

// Gives records of one read their memory from its RecordBlocks; each
// record's share keeps the blocks.
template <class T>
struct RecordAllocator {
    using value_type = T;
    RecordBlocks* blocks;
    explicit RecordAllocator(RecordBlocks* b) : blocks(b) { blocks->ref(); }
    RecordAllocator(const RecordAllocator& o) : blocks(o.blocks) { blocks->ref(); }
    template <class U>
    RecordAllocator(const RecordAllocator<U>& o) : blocks(o.blocks) { blocks->ref(); }
    RecordAllocator& operator=(const RecordAllocator&) = delete;
    ~RecordAllocator() { blocks->unref(); }
    T* allocate(std::size_t n) { return static_cast<T*>(blocks->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) {}
    template <class U>
    bool operator==(const RecordAllocator<U>& o) const { return blocks == o.blocks; }
};
} // namespace

BackgroundFetch::BackgroundFetch(const PersistentStoreCoordinator& store, const FetchRequest& request)
    : BackgroundFetch(store.hasStore() ? store.path() : QString(), store.model(), request)
{
}

BackgroundFetch::BackgroundFetch(const QString& path, const ManagedObjectModel& model, const FetchRequest& request)
    : path_(path), request_(request), saves_(savesOf(request.entityName))
{
    const EntityDescription* entity = model.entity(request.entityName);
    if (!entity || request.predicate || !fileOfItsOwn(path))
        return;
    const std::uint64_t fetched = fetchedMask(*entity, request.propertiesToFetch);
    std::vector<int> attributes = attributesIn(fetched, *entity);
    const QByteArray sql = (selectSql(*entity, attributes) + QStringLiteral(" ORDER BY rowid")).toUtf8();
    read_ = std::make_unique<Read>();
    {
        std::lock_guard lock(g_readingLock);
        g_reading.insert(path);
    }
    auto readDone = [path] {
        {
            std::lock_guard lock(g_readingLock);
            g_reading.erase(g_reading.find(path));
        }
        g_readDone.notify_all();
    };
    try {
        thread_ = std::thread([read = read_.get(), path, sql, e = *entity, fetched, attributes = std::move(attributes), readDone] {
            try {
                readRecords(*read, path, sql, e, fetched, attributes);
            } catch (const std::bad_alloc&) {
                read->whole = false; // the context reads the rows
            }
            readDone();
            read->finished.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the context reads the rows.
        readDone();
        read_.reset();
    }
}

void BackgroundFetch::readRecords(Read& read, const QString& path, const QByteArray& sql, const EntityDescription& e,
                                  std::uint64_t fetched, const std::vector<int>& attributes)
{
    sqlite3* handle = nullptr;
    // No busy handler: a file a writer holds is read by the context.
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(handle, &sqlite3_close);
    // One pass in rowid order needs no page cache to speak of.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db.get(), "PRAGMA cache_size = 16", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db.get(), sql.constData(), int(sql.size()), &statement, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(statement, &sqlite3_finalize);
    std::vector<RecentTexts> recent(attributes.size());
    RecordBlocks* blocks = new RecordBlocks;
    const RecordAllocator<ManagedObject> allocator(blocks);
    blocks->unref();
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(st.get());
        if (rc != SQLITE_ROW)
            break;
        const qint64 rowid = sqlite3_column_int64(st.get(), 0);
        auto o = std::allocate_shared<ManagedObject>(allocator, ManagedObject::Fetched(), e, rowid, fetched);
        for (std::size_t k = 0; k < attributes.size(); ++k)
            o->values_[qsizetype(k)] = columnValue(st.get(), int(k) + 1, e.attributes[attributes[k]].type, recent[k]);
        read.records.emplace_back(rowid, std::move(o));
    }
    read.whole = rc == SQLITE_DONE;
}

BackgroundFetch::~BackgroundFetch()
{
    if (thread_.joinable())
        thread_.join();
}

bool BackgroundFetch::isFinished() const { return !read_ || read_->finished.load(std::memory_order_acquire); }

std::unique_ptr<BackgroundFetch::Read> BackgroundFetch::take(const QString& path, const FetchRequest& request)
{
    if (thread_.joinable())
        thread_.join();
    std::unique_ptr<Read> read = std::move(read_);
    if (!read || !read->whole || path != path_ || savesOf(request.entityName) != saves_ || !sameRequest(request, request_))
        return nullptr;
    return read;
}

ManagedObjectPtr ManagedObjectContext::insertNewObject(const QString& entityName)
{
    auto o = std::make_shared<ManagedObject>(entityOrDie(entityName));
    insertObject(o);
    return o;
}

void ManagedObjectContext::insertObject(const ManagedObjectPtr& o)
{
    if (!o || o->state_ != ManagedObject::State::Unattached)
        return;
    o->state_ = ManagedObject::State::Inserted;
    o->context_ = this;
    inserted_.push_back(o);
}

void ManagedObjectContext::deleteObject(const ManagedObjectPtr& o)
{
    if (!o || o->context_ != this)
        return;
    if (o->state_ == ManagedObject::State::Inserted) {
        std::erase(inserted_, o);
        o->state_ = ManagedObject::State::Unattached;
        o->context_ = nullptr;
        return;
    }
    if (o->state_ == ManagedObject::State::Saved) {
        // Whoever still holds it reads it whole once its row is gone.
        if (o->unfetched_)
            fetchLeftOut(o->entity());
        o->state_ = ManagedObject::State::Deleted;
        deleted_.push_back(o);
    }
}

QVariant ManagedObjectContext::maxValue(const QString& entityName, const QString& attribute, Error* error)
{
    takeLeftOutRead();
    const EntityDescription& e = entityOrDie(entityName);
    const int i = e.indexOf(attribute);
    if (i < 0)
        throw std::invalid_argument(("no attribute " + attribute).toStdString());
    auto failed = [&](const QSqlError& sql) {
        if (error)
            *error = storeError(kFetchFailed, QStringLiteral("The fetch failed."), coordinator_->path(), sql);
        return QVariant();
    };
    if (held_)
        return failed(*held_);
    QSqlQuery q(coordinator_->database());
    if (!q.exec(QStringLiteral("SELECT MAX(%1) FROM %2").arg(quoteIdent(attribute), quoteIdent(e.name)))) {
        if (isBusy(q.lastError()))
            heldByAnotherProgram(q.lastError());
        return failed(q.lastError());
    }
    QVariant best;
    if (q.next())
        best = fromStoreValue(e.attributes[i].type, q.value(0));
    // Records not yet saved count too.
    for (auto& o : inserted_)
        if (o->entity().name == e.name) {
            const QVariant v = o->slot(i);
            if (v.isValid() && (!best.isValid() || QVariant::compare(v, best) == QPartialOrdering::Greater))
                best = v;
        }
    return best;
}

bool ManagedObjectContext::hasChanges() const
{
    if (!inserted_.empty() || !deleted_.empty())
        return true;
    for (auto& [n, m] : registered_)
        for (auto& [id, o] : m)
            if (!o->changed_.empty())
                return true;
    return false;
}

namespace {
// SQLite's wait for another connection's lock, changed for a while from
// the reads' wait.
class LockWait {
public:
    LockWait(const QSqlDatabase& db, int ms, int readMs) : db_(db), readMs_(readMs)
    {
        if (ms == readMs_)
            return;
        changed_ = true;
        setBusyTimeout(db_, ms);
    }
    ~LockWait()
    {
        if (changed_)
            setBusyTimeout(db_, readMs_);
    }
    LockWait(const LockWait&) = delete;
    LockWait& operator=(const LockWait&) = delete;

private:
    QSqlDatabase db_;
    int readMs_;
    bool changed_ = false;
};

// A connection that opened its file read-only stays so (SQLITE_READONLY).
bool isReadOnly(const QSqlError& sql) { return (sql.nativeErrorCode().toInt() & 0xff) == SQLITE_READONLY; }
} // namespace

bool ManagedObjectContext::save(Error* error)
{
    QSqlError failure;
    bool saved = writeChanges(&failure);
    // Whether the file can be written by now only a new connection tells.
    if (!saved && isReadOnly(failure) && coordinator_->reopen())
        saved = writeChanges(&failure);
    if (!saved && error)
        *error = storeError(kSaveFailed, QStringLiteral("The store could not be saved."), coordinator_->path(), failure);
    return saved;
}

bool ManagedObjectContext::writeChanges(QSqlError* failure)
{
    QSqlDatabase db = coordinator_->database();
    const LockWait wait(db, coordinator_->saveLockWait().value_or(kSQLiteOwnLockWaitMs),
                        coordinator_->readLockWait().value_or(kSQLiteOwnLockWaitMs));
    auto fail = [&](const QSqlError& sql) {
        *failure = sql;
        db.rollback();
        return false;
    };
    {
        // Counted before anything is written: a failed save may have
        // written before it rolled back.
        std::set<QString> written;
        for (const auto& o : deleted_)
            written.insert(o->entity().name);
        for (const auto& o : inserted_)
            written.insert(o->entity().name);
        for (auto& [n, m] : registered_)
            if (std::any_of(m.begin(), m.end(), [](const Registry::Entry& r) { return !r.second->changed_.empty(); }))
                written.insert(n);
        std::lock_guard lock(g_savesLock);
        for (const QString& n : written)
            ++g_saves[n];
    }
    if (!db.transaction())
        return fail(db.lastError());

    for (auto& o : deleted_) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoteIdent(o->entity().name)));
        q.addBindValue(o->rowid_);
        if (!q.exec())
            return fail(q.lastError());
    }
    std::vector<qint64> newRowids;
    for (auto& o : inserted_) {
        const auto& e = o->entity();
        QStringList cols, marks;
        for (const auto& a : e.attributes) {
            cols << quoteIdent(a.name);
            marks << QStringLiteral("?");
        }
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoteIdent(e.name), cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        for (int i = 0; i < e.attributes.size(); ++i)
            q.addBindValue(toStoreValue(e.attributes[i].type, o->slot(i)));
        if (!q.exec())
            return fail(q.lastError());
        newRowids.push_back(q.lastInsertId().toLongLong());
    }
    for (auto& [n, m] : registered_)
        for (auto& [id, o] : m) {
            if (o->changed_.empty() || o->state_ != ManagedObject::State::Saved)
                continue;
            const auto& e = o->entity();
            QStringList sets;
            for (int i : o->changed_)
                sets << quoteIdent(e.attributes[i].name) + QStringLiteral(" = ?");
            QSqlQuery q(db);
            q.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(quoteIdent(e.name), sets.join(QStringLiteral(", "))));
            for (int i : o->changed_)
                q.addBindValue(toStoreValue(e.attributes[i].type, o->slot(i)));
            q.addBindValue(o->rowid_);
            if (!q.exec())
                return fail(q.lastError());
        }
    if (!db.commit())
        return fail(db.lastError());

    // Written: the records now mirror the store.
    if (!deleted_.empty())
        for (auto& [n, m] : registered_)
            m.eraseIf([](const Registry::Entry& r) { return r.second->state_ == ManagedObject::State::Deleted; });
    for (auto& o : deleted_)
        o->context_ = nullptr;
    deleted_.clear();
    for (std::size_t i = 0; i < inserted_.size(); ++i) {
        auto& o = inserted_[i];
        o->state_ = ManagedObject::State::Saved;
        o->rowid_ = newRowids[i];
        registered_[o->entity().name].insert(o->rowid_, o);
    }
    inserted_.clear();
    for (auto& [n, m] : registered_)
        for (auto& [id, o] : m)
            o->changed_.clear();
    ++saveCount_;
    held_.reset(); // the file is free again
    return true;
}

void ManagedObjectContext::rollback()
{
    for (auto& o : inserted_) {
        o->state_ = ManagedObject::State::Unattached;
        o->context_ = nullptr;
    }
    inserted_.clear();
    for (auto& o : deleted_)
        o->state_ = ManagedObject::State::Saved;
    deleted_.clear();
    // Edited records reload from the store at the next fetch; until then
    // their entity is no longer held whole.
    for (auto& [n, m] : registered_)
        m.eraseIf([this, &name = n](const Registry::Entry& r) {
            if (r.second->changed_.empty())
                return false;
            r.second->changed_.clear();
            detach(*r.second);
            readWhole_.erase(name);
            return true;
        });
}

} // namespace platform

// ---------------------------------------------------------------- reads while the file is held

namespace platform {

namespace {
// How long the background read's connection waits at a time before it
// looks whether it is still wanted.
constexpr int kBackgroundLockWaitMs = 200;
} // namespace

void ManagedObjectContext::heldByAnotherProgram(const QSqlError& busy)
{
    takeLeftOutRead();
    if (!held_)
        consoleLog(QStringLiteral("The store file %1 is in use by another program: what is in memory is used until it is free")
                       .arg(coordinator_->path()));
    held_ = busy;
    readLeftOutInBackground();
    // Nothing would tell when it is free: asked again at the next read.
    if (!leftOutRead_)
        held_.reset();
}

QList<ManagedObjectPtr> ManagedObjectContext::fetchFromMemory(const EntityDescription& e, const FetchRequest& request)
{
    QList<ManagedObjectPtr> out;
    auto wanted = [&](const ManagedObject& o) { return !request.predicate || matches(o, *request.predicate); };
    for (const auto& [rowid, o] : registered_[e.name])
        if (o->state_ != ManagedObject::State::Deleted && wanted(*o))
            out << o;
    for (const auto& o : inserted_)
        if (o->entity().name == e.name && wanted(*o))
            out << o;
    return out;
}

bool ManagedObjectContext::isReadingInBackground() const
{
    return leftOutRead_ && !leftOutRead_->finished.load(std::memory_order_acquire);
}

void ManagedObjectContext::readLeftOutInBackground()
{
    takeLeftOutRead();
    const QString path = coordinator_->path();
    if (leftOutRead_ || !coordinator_->hasStore() || !fileOfItsOwn(path))
        return;
    auto read = std::make_unique<LeftOutRead>();
    for (const auto& [name, reg] : registered_) {
        std::uint64_t lacking = 0;
        for (const auto& [rowid, o] : reg)
            lacking |= o->unfetched_;
        if (lacking) {
            // Room for every row made here: growing it there, beside the
            // main thread, would remap memory under it again and again.
            const EntityDescription& e = entityOrDie(name);
            LeftOutRead::Entity& ent = read->entities.emplace_back(LeftOutRead::Entity{e, attributesIn(lacking, e), {}, {}});
            const std::size_t rows = std::size_t(std::distance(reg.begin(), reg.end()));
            ent.rowids.reserve(rows);
            ent.values.reserve(rows * ent.attributes.size());
        }
    }
    // With nothing to read it still waits for the file: the reads of this
    // context go back to the store once it is through.
    if (read->entities.empty() && !held_)
        return;
    try {
        read->thread = std::thread([read = read.get(), path] {
            const QString name = QStringLiteral("store-read-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            {
                // Through Qt's driver, as the store's own connection: the
                // same SQLite keeps the locks of both.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(path);
                db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBackgroundLockWaitMs));
                // Tried again for as long as the file is held, a wait at a
                // time, and given up on anything else: then the records read
                // it at their next use.
                for (bool again = db.open(); again && !read->cancelled.load(std::memory_order_relaxed);) {
                    bool ok = db.transaction(); // every entity as of one moment
                    bool busy = false;
                    for (auto& ent : read->entities) {
                        if (!ok)
                            break;
                        ent.rowids.clear();
                        ent.values.clear();
                        RowReader rows(db, ent.description, ent.attributes);
                        ok = rows.exec(selectSql(ent.description, ent.attributes) + QStringLiteral(" ORDER BY rowid"), std::nullopt);
                        while (ok && rows.next()) {
                            ent.rowids.push_back(rows.rowid());
                            for (std::size_t k = 0; k < ent.attributes.size(); ++k)
                                ent.values.push_back(rows.value(k));
                        }
                        if (!ok || rows.failed()) {
                            ok = false;
                            busy = isBusy(rows.error());
                        }
                    }
                    if (ok && read->entities.empty()) {
                        // Only the wait: a read of the schema takes the lock.
                        QSqlQuery q(db);
                        ok = q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
                        busy = !ok && isBusy(q.lastError());
                    }
                    db.rollback();
                    read->whole = ok;
                    again = busy;
                    if (again)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
            read->finished.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        return; // no thread to be had: the values are read at their next use
    }
    leftOutRead_ = std::move(read);
}

void ManagedObjectContext::takeLeftOutRead()
{
    if (!leftOutRead_ || !leftOutRead_->finished.load(std::memory_order_acquire))
        return;
    const std::unique_ptr<LeftOutRead> read = std::move(leftOutRead_);
    read->thread.join();
    // Through, or failed for another reason than the lock: the store is
    // asked again.
    held_.reset();
    if (!read->whole)
        return;
    for (const LeftOutRead::Entity& ent : read->entities) {
        Registry& reg = registered_[ent.description.name];
        std::uint64_t mask = 0;
        for (int i : ent.attributes)
            mask |= std::uint64_t(1) << i;
        const std::size_t n = ent.attributes.size();
        auto it = reg.begin();
        for (std::size_t r = 0; r < ent.rowids.size(); ++r) {
            const qint64 rowid = ent.rowids[r];
            while (it != reg.end() && it->first < rowid)
                ++it;
            if (it == reg.end())
                break;
            if (it->first != rowid)
                continue;
            // What was set since, or read meanwhile, stays.
            ManagedObject& o = *it->second;
            for (std::size_t k = 0; k < n; ++k)
                if (const int i = ent.attributes[k]; o.unfetched_ >> i & 1)
                    o.slot(i) = ent.values[r * n + k];
            o.unfetched_ &= ~mask;
        }
    }
}

} // namespace platform
