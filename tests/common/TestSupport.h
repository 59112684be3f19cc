#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace testsupport {

// Runs the event loop until pred holds or the time is up; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// Spins the event loop for a while.
void spin(int ms);

// Collects console lines while alive.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;

private:
    int id_;
    struct Shared;
    Shared* shared_;
};

// A temporary data directory installed as the app's data directory.
class DataDir {
public:
    DataDir();
    ~DataDir();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

} // namespace testsupport
