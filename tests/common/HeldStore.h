#pragma once
#include "tests/common/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace testsupport {

// Another program, the sqlite3 shell, that holds a store file in an
// exclusive transaction: no other connection reads or writes it meanwhile.
// It lets go when told, or on its own after forMs (while this thread may be
// busy elsewhere), or when it goes. With runEvents false it is taken
// without running this thread's events, before what they would start (a
// read queued for the next turn of the event loop).
class HeldStore {
public:
    explicit HeldStore(const QString& path, std::optional<int> forMs = std::nullopt, bool runEvents = true)
    {
        shell_.setProcessChannelMode(QProcess::MergedChannels);
        const QString letGo = forMs ? QStringLiteral("sleep %1").arg(double(*forMs) / 1000.0) : QStringLiteral("cat");
        shell_.start(QStringLiteral("sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("{ printf 'BEGIN EXCLUSIVE;\\nSELECT 1 + 1;\\n'; %1; echo 'ROLLBACK;'; } | sqlite3 \"$0\"").arg(letGo),
                      path});
        const auto answered = [this] {
            shell_.waitForReadyRead(20);
            output_ += QString::fromLocal8Bit(shell_.readAll());
            return output_.contains(QLatin1Char('2')) || output_.contains(QStringLiteral("rror")) ||
                   shell_.state() == QProcess::NotRunning;
        };
        const auto answeredBlocking = [&answered] {
            QElapsedTimer waited;
            waited.start();
            while (!answered())
                if (waited.hasExpired(30000))
                    return false;
            return true;
        };
        held_ = shell_.waitForStarted(30000) && (runEvents ? waitUntil(answered) : answeredBlocking()) &&
                output_.trimmed() == QStringLiteral("2");
    }
    ~HeldStore()
    {
        letGo();
        if (shell_.state() != QProcess::NotRunning) {
            shell_.kill();
            shell_.waitForFinished(30000);
        }
    }
    HeldStore(const HeldStore&) = delete;
    HeldStore& operator=(const HeldStore&) = delete;

    // The file was held from the moment the constructor returned.
    bool isHeld() const { return held_; }
    // What the shell said, for a failure's message.
    QString output() const { return output_; }

    void letGo()
    {
        if (shell_.state() == QProcess::NotRunning)
            return;
        shell_.closeWriteChannel();
        shell_.waitForFinished(30000);
    }

private:
    QProcess shell_;
    QString output_;
    bool held_ = false;
};

} // namespace testsupport
