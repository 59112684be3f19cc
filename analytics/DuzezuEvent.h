#pragma once
#include <QByteArray>
#include <QCborValue>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

inline constexpr int MAX_EVENT_PARAMETERS = 10;

// One logged event of a session.
class DuzezuEvent {
public:
    // started = now; the identifier is the next event number of the run.
    DuzezuEvent(const QString& name, bool timed = false, const QVariantMap& parameters = {});

    QString name;
    QDateTime started;
    QDateTime ended; // invalid while not ended
    bool timed = false;
    bool automaticallyEnded = false;
    QVariantMap parameters;
    int64_t eventLogId = 0;

    bool isUnterminated() const { return timed && !ended.isValid(); }
    // Sets each entry (a null value removes its key); kept only when the
    // result has at most MAX_EVENT_PARAMETERS entries.
    void updateParameters(const QVariantMap& update);
    // Milliseconds, wrapped to 32 bits and sign-extended.
    int64_t startOffsetFromSessionStart(const QDateTime& sessionStart) const;
    int64_t duration() const;
    QByteArray dataRelativeToSessionStart(const QDateTime& sessionStart) const;

    QCborValue encode() const;
    // Null when the value is not an archived event.
    static std::shared_ptr<DuzezuEvent> decode(const QCborValue& v);

private:
    DuzezuEvent() = default;
};

// One logged error: 1 error object, 2 exception, 3 crash.
class DuzezuError {
public:
    // The identifier is the next error number of the run; date = now.
    DuzezuError();
    static std::shared_ptr<DuzezuError> errorWithString(const QString& errorString, const QString& message,
                                                        const QString& exceptionString, int32_t errorType,
                                                        const QByteArray& reportData);

    int32_t errorID = 0;
    QDateTime date;
    QString errorString;
    QString errorMessage;
    QString exceptionString;
    int32_t errorType = 0;
    QByteArray reportData;

    void appendToData(QByteArray& d) const;
    QString description() const;

    QCborValue encode() const;
    static std::shared_ptr<DuzezuError> decode(const QCborValue& v);

private:
    struct NoNumber {};
    explicit DuzezuError(NoNumber) {}
};
