#pragma once
#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

// Named pasteboards: typed data items under a name, shared by everything in
// the process that opens the same name. A persistent pasteboard keeps its
// items as files under <data directory>/Pasteboards/<name>/<type> and
// outlives the process; any other keeps them in memory until the process
// ends. Names and types are stored escaped, so no name reaches outside its
// folder. Safe to use from any thread.
class Pasteboard {
public:
    // The pasteboard with that name; nullptr for an empty name, or when it
    // does not exist and create is false.
    static std::shared_ptr<Pasteboard> pasteboardWithName(const QString& name, bool create);
    // Drops the pasteboard and its items, in memory and on disk.
    static void removePasteboardWithName(const QString& name);

    const QString& name() const { return name_; }

    // Persistent: its items are files and survive the process.
    bool isPersistent() const;
    // Moves the items to disk (true) or back into memory (false). False
    // when the files cannot be written or removed; nothing is lost then.
    bool setPersistent(bool persistent);

    // The item of that type, or nothing (no item, or its file unreadable).
    std::optional<QByteArray> dataForPasteboardType(const QString& type) const;
    // Replaces the item of that type; false when it could not be stored.
    bool setDataForPasteboardType(const QByteArray& data, const QString& type);

    explicit Pasteboard(QString name) : name_(std::move(name)) {}

private:
    QString directory() const;
    QString itemPath(const QString& type) const;

    QString name_;
    QMap<QString, QByteArray> memoryItems_;
};

} // namespace platform
