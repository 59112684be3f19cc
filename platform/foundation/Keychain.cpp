/*
 * Keeps generic-password items and answers add, find, update and delete requests against them.
 * Each operation of the list-based store locks its mutex, loads the whole item list through the
 * subclass's load, and works on that copy. When something changed, it hands the list to save. The
 * file subclass maps load and save onto one CBOR file and tracks whether the last file read was
 * damaged. shared returns a test-installed store when one is set, else a file store for the
 * current data directory.
 */
#include "platform/foundation/Keychain.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <QCborArray>
#include <QCborMap>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace platform {
namespace {
// Read without the mutex in shared, so a store set by setShared is seen by the next call from any
// thread.
std::atomic<KeychainStore*> g_store{nullptr};
} // namespace

KeychainStore& KeychainStore::shared()
{
    if (KeychainStore* s = g_store.load())
        return *s;
    // The file store reads its file on every call, so a moved data
    // directory (tests, --data-dir) is followed.
    static std::mutex m;
    static std::unique_ptr<FileKeychainStore> fileStore;
    std::lock_guard l(m);
    const QString path = FileKeychainStore::defaultPath();
    // Replaced only when the path differs, so calls under the same data directory return the same
    // object.
    if (!fileStore || fileStore->path() != path)
        fileStore = std::make_unique<FileKeychainStore>(path);
    return *fileStore;
}

void KeychainStore::setShared(KeychainStore* store) { g_store.store(store); }

// Service must match exactly. An absent account or generic in the query matches any value, so a
// query naming only service "s" matches every item of "s".
bool ItemListKeychainStore::matches(const KeychainItem& item, const KeychainQuery& q)
{
    if (item.service != q.service)
        return false;
    if (q.account && item.account != *q.account)
        return false;
    if (q.generic && item.generic != *q.generic)
        return false;
    return true;
}

int ItemListKeychainStore::add(const KeychainItem& item)
{
    std::lock_guard l(mutex_);
    std::vector<KeychainItem> items;
    load(items);
    for (const auto& it : items) {
        // Duplicates are judged by service and account only: an item that differs only in its
        // generic attribute is still reported as DuplicateItem.
        if (it.service == item.service && it.account == item.account)
            return DuplicateItem;
    }
    items.push_back(item);
    return save(items) ? Success : IoError;
}

int ItemListKeychainStore::copyMatching(const KeychainQuery& query, QByteArray* data)
{
    std::lock_guard l(mutex_);
    std::vector<KeychainItem> items;
    load(items);
    // Returns on the first match in list order. A null data pointer only tests whether a match
    // exists.
    for (const auto& it : items) {
        if (matches(it, query)) {
            if (data)
                *data = it.data;
            return Success;
        }
    }
    return ItemNotFound;
}

int ItemListKeychainStore::update(const KeychainQuery& query, const QByteArray& data)
{
    std::lock_guard l(mutex_);
    std::vector<KeychainItem> items;
    load(items);
    bool any = false;
    // Every match is rewritten, not just the first, so a query without an account changes all
    // items of the service.
    for (auto& it : items) {
        if (matches(it, query)) {
            it.data = data;
            any = true;
        }
    }
    if (!any)
        return ItemNotFound;
    return save(items) ? Success : IoError;
}

int ItemListKeychainStore::remove(const KeychainQuery& query)
{
    std::lock_guard l(mutex_);
    std::vector<KeychainItem> items;
    load(items);
    const auto before = items.size();
    std::erase_if(items, [&](const KeychainItem& it) { return matches(it, query); });
    // An unchanged size means nothing matched, and the file is then left untouched.
    if (items.size() == before)
        return ItemNotFound;
    return save(items) ? Success : IoError;
}

FileKeychainStore::FileKeychainStore(QString path) : path_(std::move(path)) {}

QString FileKeychainStore::defaultPath() { return Paths::dataDirectory() + QStringLiteral("/keychain.items"); }

void FileKeychainStore::load(std::vector<KeychainItem>& items)
{
    items.clear();
    // Reset on each load, so the flag describes the file just read; the save that follows under
    // the same lock relies on it.
    corrupt_ = false;
    const auto r = KeyedArchive::readFile(path_);
    // A missing file is an empty store, not an error, and leaves corrupt_ false.
    if (r.status == KeyedArchive::Status::Missing)
        return;
    if (!r.ok() || !r.value.isArray()) {
        consoleLog(QStringLiteral("keychain: item file %1 unreadable (%2); its items read as absent")
                       .arg(path_, r.ok() ? QStringLiteral("not a list") : r.error));
        corrupt_ = true;
        return;
    }
    int bad = 0;
    for (const QCborValue& v : r.value.toArray()) {
        const QCborMap m = v.toMap();
        const QCborValue svc = m.value(QStringLiteral("svce")), acct = m.value(QStringLiteral("acct")),
                         gena = m.value(QStringLiteral("gena")), data = m.value(QStringLiteral("v_Data"));
        // Checked after the lookups because toMap of a non-map yields an empty map. Generic and
        // accessibility may be absent and read as empty.
        if (!v.isMap() || !svc.isString() || !acct.isByteArray() || !data.isByteArray()) {
            ++bad;
            continue;
        }
        items.push_back({svc.toString(), acct.toByteArray(), gena.toByteArray(), data.toByteArray(),
                         m.value(QStringLiteral("pdmn")).toString()});
    }
    if (bad) {
        consoleLog(QStringLiteral("keychain: %1 unreadable item(s) in %2 read as absent").arg(bad).arg(path_));
        corrupt_ = true;
    }
}

bool FileKeychainStore::save(const std::vector<KeychainItem>& items)
{
    if (!Paths::ensureDirectory(QFileInfo(path_).absolutePath()))
        return false;
    // Before the rewrite drops undecodable items, the damaged file is copied aside with owner-only
    // permissions. An earlier .corrupt copy is replaced.
    if (corrupt_) {
        const QString keep = path_ + QStringLiteral(".corrupt");
        QFile::remove(keep);
        QFile::copy(path_, keep);
        QFile::setPermissions(keep, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        consoleLog(QStringLiteral("keychain: unreadable item file kept as %1").arg(keep));
    }
    QCborArray arr;
    for (const auto& it : items) {
        QCborMap m;
        m.insert(QStringLiteral("class"), QStringLiteral("genp"));
        m.insert(QStringLiteral("svce"), it.service);
        m.insert(QStringLiteral("acct"), it.account);
        m.insert(QStringLiteral("gena"), it.generic);
        m.insert(QStringLiteral("pdmn"), it.accessible);
        m.insert(QStringLiteral("v_Data"), it.data);
        arr.append(m);
    }
    // Owner-only before any byte is written.
    QString error;
    // On failure the old file stays in place and corrupt_ stays set, so the next successful save
    // still preserves the damaged file first.
    if (!writeFileAtomically(path_, KeyedArchive::encode(arr), &error, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        consoleLog(QStringLiteral("keychain: items not saved, %1 kept as it was: %2").arg(path_, error));
        return false;
    }
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    corrupt_ = false;
    return true;
}

} // namespace platform
