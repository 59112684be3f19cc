#pragma once
#include <QMutex>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace platform {

// User defaults over one QSettings file per app. Values may be strings,
// numbers, byte arrays, nested maps and lists.
class UserDefaults {
public:
    static UserDefaults& standard();
    // Drops the shared instance so the next standard() reopens the file
    // (tests, after changing the data directory).
    static void resetSharedInstance();

    explicit UserDefaults(const QString& file);
    ~UserDefaults();

    QVariant objectForKey(const QString& key) const;
    void setObject(const QString& key, const QVariant& value);
    void removeObjectForKey(const QString& key);
    QString stringForKey(const QString& key) const;
    // The integer value of a number or string; 0 when absent or not numeric.
    qint64 integerForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    bool synchronize();
    QString fileName() const;

private:
    // Moves a file QSettings cannot fully read to <file>.corrupt before any
    // write could drop what it did not understand.
    void keepUnreadableFile();

    mutable QMutex mutex_; // QSettings objects are not thread-safe
    std::unique_ptr<QSettings> settings_;
};

} // namespace platform
