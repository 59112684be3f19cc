#pragma once
// Another process that holds a data directory as the app does, started for
// a test (tests/common/LockHolderProgram.cpp, built as test_lock_holder):
// its main thread ended while another thread keeps the lock (a copy in its
// exit), or living on. It ends when the test ends it, or with the test.
#include "tests/common/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

class LockHolder {
public:
    enum class MainThread { Ends, Lives };

    // Holds `dir` once constructed (pid() is then its id), and listens
    // at `socket` without ever answering, where one is given.
    LockHolder(const QString& dir, MainThread main, const QString& socket = {})
    {
        QStringList args{dir, main == MainThread::Ends ? QStringLiteral("main-ends") : QStringLiteral("main-lives")};
        if (!socket.isEmpty())
            args << socket;
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(LOCK_HOLDER_PROGRAM), args);
        testsupport::waitUntil([&] {
            said_ += process_.readAll();
            return said_.contains('\n') || process_.state() == QProcess::NotRunning;
        }, testsupport::kBusyMs);
        if (said_.startsWith("holding "))
            pid_ = said_.mid(8).trimmed().toLongLong();
        EXPECT_GT(pid_, 0) << "the holder took the lock: " << said_.toStdString();
        if (pid_ > 0 && main == MainThread::Ends) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return mainThreadState() == 'Z'; }, testsupport::kBusyMs))
                << "its main thread ended";
        }
    }
    ~LockHolder() { end(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    qint64 pid() const { return pid_; }
    // Asks it to end: it lets go as its last thread ends.
    void letGo() { process_.closeWriteChannel(); }
    // Ends it and waits until it has.
    void end()
    {
        letGo();
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(testsupport::kBusyMs))
            process_.kill();
        process_.waitForFinished();
    }

private:
    // As the kernel shows it: 'Z' once it has ended, whatever other threads do.
    char mainThreadState() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const qsizetype name = text.lastIndexOf(')');
        return name >= 0 && name + 2 < text.size() ? text.at(name + 2) : '?';
    }

    QProcess process_;
    QByteArray said_;
    qint64 pid_ = 0;
};
