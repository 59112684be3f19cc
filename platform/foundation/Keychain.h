#pragma once
#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// Generic-password items, matched by service and, when given, account and
// generic attribute. The result codes follow the usual secure-store codes.
struct KeychainItem {
    QString service;
    QByteArray account;
    QByteArray generic;
    QByteArray data;
    QString accessible; // e.g. "WhenUnlocked"
};

struct KeychainQuery {
    QString service;
    std::optional<QByteArray> account; // absent: any account of the service
    std::optional<QByteArray> generic;
};

class KeychainStore {
public:
    enum Status : int { Success = 0, IoError = -36, DuplicateItem = -25299, ItemNotFound = -25300, Param = -50 };

    virtual ~KeychainStore() = default;

    virtual int add(const KeychainItem& item) = 0;
    // The first matching item's data.
    virtual int copyMatching(const KeychainQuery& query, QByteArray* data) = 0;
    // Replaces the data of every matching item.
    virtual int update(const KeychainQuery& query, const QByteArray& data) = 0;
    virtual int remove(const KeychainQuery& query) = 0;

    // The store in use: the item file in the data directory unless a test
    // installed another (not owned; nullptr restores the file store).
    static KeychainStore& shared();
    static void setShared(KeychainStore* store);
};

// Items held in a list; subclasses decide where the list lives.
class ItemListKeychainStore : public KeychainStore {
public:
    int add(const KeychainItem& item) override;
    int copyMatching(const KeychainQuery& query, QByteArray* data) override;
    int update(const KeychainQuery& query, const QByteArray& data) override;
    int remove(const KeychainQuery& query) override;

protected:
    virtual void load(std::vector<KeychainItem>& items) { (void)items; }
    virtual bool save(const std::vector<KeychainItem>& items) { (void)items; return true; }

private:
    static bool matches(const KeychainItem& item, const KeychainQuery& q);
    std::mutex mutex_;
};

// Tests.
class MemoryKeychainStore final : public ItemListKeychainStore {
protected:
    void load(std::vector<KeychainItem>& items) override { items = items_; }
    bool save(const std::vector<KeychainItem>& items) override
    {
        items_ = items;
        return true;
    }

private:
    std::vector<KeychainItem> items_;
};

// One CBOR file of items, mode 0600. A file or item that does not decode
// reads as absent and is logged; before the file is rewritten the unreadable
// one is kept beside it as "<name>.corrupt".
class FileKeychainStore final : public ItemListKeychainStore {
public:
    explicit FileKeychainStore(QString path);
    const QString& path() const { return path_; }
    static QString defaultPath(); // <data directory>/keychain.items

protected:
    void load(std::vector<KeychainItem>& items) override;
    bool save(const std::vector<KeychainItem>& items) override;

private:
    QString path_;
    bool corrupt_ = false;
};

} // namespace platform
