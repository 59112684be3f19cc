/*
 * Holds named pasteboards in a process-wide map, under one mutex that also guards every
 * pasteboard's items. A pasteboard is persistent exactly when its escaped folder under the data
 * directory exists. In that case items are files written through QSaveFile; otherwise they sit in
 * memoryItems_. setPersistent moves items between the two stores. Reads look in memory first and
 * then in the folder.
 */
#include "platform/foundation/Pasteboard.h"

#include "platform/foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex; // the registry and every pasteboard's items
QMap<QString, std::shared_ptr<Pasteboard>> g_pasteboards;

// A file name for any text: letters, digits, '-', '_' and inner dots stay;
// every other byte of the UTF-8 form becomes %XX. "." and ".." cannot come out.
QString escaped(const QString& text)
{
    QString out;
    const QByteArray bytes = text.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || (c == '.' && i > 0);
        if (plain)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("%%1").arg(uint(uint8_t(c)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString directoryFor(const QString& name)
{
    return Paths::dataDirectory() + QStringLiteral("/Pasteboards/") + escaped(name);
}

bool writeItem(const QString& path, const QByteArray& data)
{
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and puts it in place only on commit, so a failed write
    // leaves the previous item intact.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}

std::optional<QByteArray> readItem(const QString& path)
{
    // Only a plain file of our own: a link or a pipe put there is no item.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

} // namespace

std::shared_ptr<Pasteboard> Pasteboard::pasteboardWithName(const QString& name, bool create)
{
    if (name.isEmpty())
        return nullptr;
    std::lock_guard l(g_mutex);
    if (auto it = g_pasteboards.constFind(name); it != g_pasteboards.cend())
        return *it;
    // Without create, the only name opened anew is one whose folder is already on disk. A
    // pasteboard already in the map was returned above, whether it is persistent or not.
    if (!create && !QFileInfo(directoryFor(name)).isDir())
        return nullptr;
    auto board = std::make_shared<Pasteboard>(name);
    g_pasteboards.insert(name, board);
    return board;
}

void Pasteboard::removePasteboardWithName(const QString& name)
{
    if (name.isEmpty())
        return;
    std::lock_guard l(g_mutex);
    if (auto it = g_pasteboards.find(name); it != g_pasteboards.end()) {
        (*it)->memoryItems_.clear();
        g_pasteboards.erase(it);
    }
    QDir(directoryFor(name)).removeRecursively();
}

QString Pasteboard::directory() const { return directoryFor(name_); }

QString Pasteboard::itemPath(const QString& type) const { return directory() + QLatin1Char('/') + escaped(type); }

bool Pasteboard::isPersistent() const
{
    std::lock_guard l(g_mutex);
    return QFileInfo(directory()).isDir();
}

bool Pasteboard::setPersistent(bool persistent)
{
    std::lock_guard l(g_mutex);
    const QString dir = directory();
    if (persistent) {
        if (!Paths::ensureDirectory(dir))
            return false;
        bool ok = true;
        for (auto it = memoryItems_.begin(); it != memoryItems_.end();) {
            // Each item written is dropped from memory. One that fails stays in memory and makes
            // the result false, and reads still find it because memory is checked before the
            // folder.
            if (writeItem(itemPath(it.key()), it.value())) {
                it = memoryItems_.erase(it);
            } else {
                ok = false;
                ++it;
            }
        }
        return ok;
    }
    if (!QFileInfo(dir).isDir())
        return true;
    // File names are escaped types; read each back under its type.
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& file : files) {
        // Decoding reverses escaped(): the file "a%20b" comes back as the type "a b".
        const QString type = QString::fromUtf8(QByteArray::fromPercentEncoding(file.toUtf8()));
        // An item already in memory is kept in place of the file of the same type.
        if (memoryItems_.contains(type))
            continue;
        if (const auto data = readItem(dir + QLatin1Char('/') + file))
            memoryItems_.insert(type, *data);
    }
    // The folder is removed only after every readable item is in memory. If removal fails, the
    // pasteboard stays persistent and its items exist both on disk and in memory.
    return QDir(dir).removeRecursively();
}

std::optional<QByteArray> Pasteboard::dataForPasteboardType(const QString& type) const
{
    if (type.isEmpty())
        return std::nullopt;
    std::lock_guard l(g_mutex);
    if (auto it = memoryItems_.constFind(type); it != memoryItems_.cend())
        return *it;
    if (!QFileInfo(directory()).isDir())
        return std::nullopt;
    return readItem(itemPath(type));
}

bool Pasteboard::setDataForPasteboardType(const QByteArray& data, const QString& type)
{
    if (type.isEmpty())
        return false;
    std::lock_guard l(g_mutex);
    // Whether the folder exists decides where the item goes. A write to disk also drops any memory
    // copy, so later reads, which check memory first, return the new data.
    if (!QFileInfo(directory()).isDir()) {
        memoryItems_.insert(type, data);
        return true;
    }
    if (!writeItem(itemPath(type), data))
        return false;
    memoryItems_.remove(type);
    return true;
}

} // namespace platform
