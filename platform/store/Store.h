#pragma once
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <QVariant>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace platform {

// An object store over one SQLite file: entities with typed attributes,
// managed records with change tracking, fetches in store order and saves as
// one transaction. Values are always bound, never spliced into SQL.

enum class AttributeType {
    Integer,   // qint64
    Boolean,   // bool
    Float,     // double
    String,    // QString
    Date,      // QDateTime, an absolute moment (read back in UTC)
    TimeOfDay, // QTime: hour and minute with no date or zone, so 07:00 stays 07:00
    // platform::WallReading: a moment with the offset of the wall clock it
    // was read on, as a Date with its offset; one written without (older
    // files, a QDateTime not at an offset) reads back without.
    WallReading,
};

struct AttributeDescription {
    QString name;
    AttributeType type;
};

struct EntityDescription {
    QString name;
    QList<AttributeDescription> attributes;
    int indexOf(const QString& attribute) const;
};

struct ManagedObjectModel {
    QString name;
    QList<EntityDescription> entities;
    const EntityDescription* entity(const QString& name) const;
};

class BackgroundFetch;
class ManagedObjectContext;
class PersistentStoreCoordinator;

class ManagedObject {
public:
    // A scratch record that belongs to no context until inserted.
    static std::shared_ptr<ManagedObject> createUnattached(const EntityDescription& entity);

    const EntityDescription& entity() const { return entity_; }
    // An attribute a fetch left out is read from the store at its first
    // use, together with all that the other records of its context lack.
    const QVariant& value(const QString& attribute) const;
    void setValue(const QString& attribute, const QVariant& value);
    // Rises with every change of any record's values (set, or refreshed by a
    // fetch): whoever keeps an index over records can tell it went stale.
    static quint64 changeStamp();

    qint64 objectID() const { return rowid_; } // 0 until saved
    bool isInserted() const { return state_ == State::Inserted; }
    bool isDeleted() const { return state_ == State::Deleted; }
    bool isUpdated() const { return state_ == State::Saved && !changed_.empty(); }
    bool hasChanges() const { return state_ == State::Inserted || state_ == State::Deleted || !changed_.empty(); }
    ManagedObjectContext* managedObjectContext() const { return context_; }

    explicit ManagedObject(const EntityDescription& entity);

private:
    friend class ManagedObjectContext;
    friend class BackgroundFetch;
    // Only a context, or a read for one, makes records of stored rows.
    class Fetched {
        friend class ManagedObjectContext;
        friend class BackgroundFetch;
        Fetched() = default;
    };

public:
    // Holds the attributes in `fetched` in order, or all of them when 0,
    // still null: the context fills them in from the row.
    ManagedObject(Fetched, const EntityDescription& entity, qint64 rowid, std::uint64_t fetched);

private:
    enum class State { Unattached, Inserted, Saved, Deleted };

    const QVariant& valueAt(int i) const;
    // Where attribute i is kept, read or not.
    QVariant& slot(int i) const;
    void fetchLeftOut() const;
    void markChanged(int i);

    EntityDescription entity_;
    // A record read in part keeps what was read close together: a launch
    // goes through thousands of them. Bit i stands for attribute i.
    // values_ holds the attributes of layout_ in order (all when layout_ is
    // 0), rest_ the others once one of them is read or set; neither moves,
    // so a value's address stays valid. unfetched_: not read yet.
    // A whole record of up to 20 attributes, as a launch reads thousands,
    // fits in the record itself: one allocation per record, and the values
    // next to its state.
    static constexpr int kInlineValues = 20;
    mutable QVarLengthArray<QVariant, kInlineValues> values_;
    mutable std::unique_ptr<QVariant[]> rest_;
    std::uint64_t layout_ = 0;
    mutable std::uint64_t unfetched_ = 0;
    // Where a record that left its context still reads what it lacks.
    std::shared_ptr<PersistentStoreCoordinator> detachedStore_;
    // Indexes of the attributes set since the last save, ascending.
    std::vector<int> changed_;
    State state_ = State::Unattached;
    qint64 rowid_ = 0;
    ManagedObjectContext* context_ = nullptr;
};

using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

// "attribute = value"
struct Predicate {
    QString attribute;
    QVariant value;
};

struct FetchRequest {
    QString entityName;
    std::optional<Predicate> predicate;
    // Read now; the other attributes wait for their first use. Empty: all.
    QStringList propertiesToFetch = {};
};

class PersistentStoreCoordinator {
public:
    explicit PersistentStoreCoordinator(ManagedObjectModel model);
    ~PersistentStoreCoordinator();

    // Opens (or creates) the SQLite store. A file that is not a database of
    // this model is refused and left exactly as it is.
    bool addSQLiteStore(const QString& path, Error* error);

    // Opens the store's file anew, in place of the connection held: SQLite
    // keeps a connection that opened a file it could not write (a read-only
    // mount, no write permission) read-only for good. False, with the
    // connection held kept, when the file no longer opens as this store.
    bool reopen(Error* error = nullptr);

    const ManagedObjectModel& model() const { return model_; }
    QSqlDatabase database() const;
    QString path() const { return path_; }
    bool hasStore() const { return !connection_.isEmpty(); }

    // How long a save waits for another program that holds the file before
    // it fails, in milliseconds; SQLite's own wait (5 s) when not set.
    void setSaveLockWait(std::optional<int> ms) { saveLockWait_ = ms; }
    std::optional<int> saveLockWait() const { return saveLockWait_; }
    // The same for a read; one that times out uses what the records hold
    // (ManagedObjectContext).
    void setReadLockWait(std::optional<int> ms);
    std::optional<int> readLockWait() const { return readLockWait_; }

private:
    // A new connection to the file at path, checked against the model (an
    // empty database laid out when layOutEmpty); its name, or empty.
    QString openConnection(const QString& path, bool layOutEmpty, Error* error);

    ManagedObjectModel model_;
    std::optional<int> saveLockWait_;
    std::optional<int> readLockWait_;
    QString connection_;
    QString path_;
};

class ManagedObjectContext {
public:
    explicit ManagedObjectContext(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    ~ManagedObjectContext();

    PersistentStoreCoordinator& persistentStoreCoordinator() const { return *coordinator_; }

    // Rows in store order, then records inserted but not yet saved. Unsaved
    // changes are seen. A failed fetch returns an empty list and sets error.
    // While another program holds the file, a fetch of an entity this
    // context has read whole answers from the records it holds.
    QList<ManagedObjectPtr> executeFetchRequest(const FetchRequest& request, Error* error = nullptr);
    // The same fetch, of the records a BackgroundFetch of this store made:
    // waits for them, and fetches anew when they could not be read, the
    // entity was saved since they started, or this context already holds
    // records of it.
    QList<ManagedObjectPtr> executeFetchRequest(const FetchRequest& request, BackgroundFetch& read, Error* error = nullptr);
    ManagedObjectPtr insertNewObject(const QString& entityName);
    void insertObject(const ManagedObjectPtr& object);
    void deleteObject(const ManagedObjectPtr& object);
    // The largest stored value of an attribute; invalid when there is none.
    QVariant maxValue(const QString& entityName, const QString& attribute, Error* error = nullptr);

    bool hasChanges() const;
    // Writes every change in one transaction. On failure nothing is written
    // and the records keep their pending changes. A save refused because
    // the store was opened read-only opens the file anew and tries once
    // more: written as soon as the file can be.
    bool save(Error* error);
    // Drops pending changes.
    void rollback();

    int saveCount() const { return saveCount_; }

    // Reads what the records lack on a thread of its own, over a read-only
    // connection of its own that waits there for as long as another program
    // holds the file. The values go into the records that still lack them at
    // the context's next read. A read on the store's connection that finds
    // the file held starts one too, and until it is done the records answer
    // with what they hold instead of the store.
    void readLeftOutInBackground();
    bool isReadingInBackground() const;

private:
    // The records of one entity that mirror stored rows, by rowid. Rows are
    // read in rowid order, so a fetch appends at the end without a search.
    class Registry {
    public:
        using Entry = std::pair<qint64, ManagedObjectPtr>;
        std::vector<Entry>::iterator begin() { return entries_.begin(); }
        std::vector<Entry>::iterator end() { return entries_.end(); }
        std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
        std::vector<Entry>::const_iterator end() const { return entries_.end(); }
        // Where rowid is, or would go.
        std::vector<Entry>::iterator lowerBound(qint64 rowid);
        void insert(qint64 rowid, ManagedObjectPtr object);
        // Where lowerBound(rowid) said it goes.
        void insertAt(std::vector<Entry>::iterator at, qint64 rowid, ManagedObjectPtr object)
        {
            entries_.emplace(at, rowid, std::move(object));
        }
        // Records of rows in rowid order, into a registry that holds none.
        void adopt(std::vector<Entry> entries) { entries_ = std::move(entries); }
        template <class Pred>
        void eraseIf(Pred pred) { std::erase_if(entries_, pred); }

    private:
        std::vector<Entry> entries_;
    };

    const EntityDescription& entityOrDie(const QString& name) const;
    friend class ManagedObject;
    // Reads what the records of an entity lack, in one pass over its rows.
    void fetchLeftOut(const EntityDescription& e);
    void detach(ManagedObject& o);
    static bool matches(const ManagedObject& o, const Predicate& p);
    // One try of save(); false with the failed statement's error.
    bool writeChanges(QSqlError* failure);
    // A read found the file held by another program (the failed statement's
    // error): reads use what is held until the background read gets through.
    void heldByAnotherProgram(const QSqlError& busy);
    // The records a fetch would give of what this context holds.
    QList<ManagedObjectPtr> fetchFromMemory(const EntityDescription& e, const FetchRequest& request);
    // Takes in what a finished background read brought.
    void takeLeftOutRead();

    std::shared_ptr<PersistentStoreCoordinator> coordinator_;
    std::map<QString, Registry> registered_;
    std::vector<ManagedObjectPtr> inserted_;
    std::vector<ManagedObjectPtr> deleted_;
    int saveCount_ = 0;
    // Entities of which a fetch read every row: the records of each row are held.
    std::set<QString> readWhole_;
    struct LeftOutRead;
    std::unique_ptr<LeftOutRead> leftOutRead_;
    // The error of the read that found the file held, until it is free.
    std::optional<QSqlError> held_;
};

// A fetch of every record of an entity, read and made on a thread of its
// own over a read-only connection of its own while the caller goes on, for
// a context to take over (ManagedObjectContext::executeFetchRequest). It
// needs no open store: a launch starts it before anything else. A file
// that cannot be read this way is left to the context to read.
class BackgroundFetch {
public:
    BackgroundFetch(const QString& path, const ManagedObjectModel& model, const FetchRequest& request);
    BackgroundFetch(const PersistentStoreCoordinator& store, const FetchRequest& request);
    ~BackgroundFetch(); // waits for the thread
    BackgroundFetch(const BackgroundFetch&) = delete;
    BackgroundFetch& operator=(const BackgroundFetch&) = delete;

    // The records are made, or could not be.
    bool isFinished() const;

    struct Read;

private:
    friend class ManagedObjectContext;
    // Waits; the records when read whole from the file as it still is.
    std::unique_ptr<Read> take(const QString& path, const FetchRequest& request);
    static void readRecords(Read& read, const QString& path, const QByteArray& sql, const EntityDescription& e,
                            std::uint64_t fetched, const std::vector<int>& attributes);

    QString path_;
    FetchRequest request_;
    quint64 saves_ = 0; // saves of the entity when the read started
    std::unique_ptr<Read> read_;
    std::thread thread_;
};

// Conversions between attribute values and what SQLite stores.
QVariant toStoreValue(AttributeType type, const QVariant& v);
QVariant fromStoreValue(AttributeType type, const QVariant& v);

} // namespace platform
