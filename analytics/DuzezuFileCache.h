#pragma once
#include "platform/foundation/Singleton.h"

#include <QCborValue>
#include <QMutex>
#include <QString>

#include <optional>

// Single objects kept as keyed archives in the analytics file directory,
// named by a prefix, the API key and (for the current agent version) the
// agent version. Reached from the analytics queue: a reset retires it.
class DuzezuFileCache : public platform::Singleton<DuzezuFileCache, platform::SingletonReset::Retire> {
public:
    // The shared cache; the first call decides key and version, later calls
    // return it unchanged.
    static DuzezuFileCache* createInstanceWithApiKey(const QString& apiKey, const QString& agentVersion);
    // Null until it has been created.
    static DuzezuFileCache* instance();

    QString apiKey() const;
    QString agentVersion() const;

    // Empty when the prefix or key would leave the directory (a '/' in them).
    QString createFilePath(const QString& prefix, bool forCurentAgentVersion = true) const;
    // The path written, or nothing when the object could not be archived.
    std::optional<QString> save(const QCborValue& object, const QString& prefix, bool forCurentAgentVersion = true) const;
    std::optional<QCborValue> get(const QString& prefix, bool forCurentAgentVersion = true) const;
    bool remove(const QString& prefix, bool forCurentAgentVersion = true) const;

private:
    DuzezuFileCache(QString apiKey, QString agentVersion);
    mutable QMutex mutex_;
    QString apiKey_;
    QString agentVersion_;
};
