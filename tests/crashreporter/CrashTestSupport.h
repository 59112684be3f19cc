#pragma once
// Running the crash child and reading what it left.

#include <QByteArray>
#include <QString>

struct ChildRun {
    bool finished = false;     // false when it had to be killed
    int termSignal = 0;        // the signal that ended it, 0 for a normal exit
    int exitCode = -1;
    QString reportPath;        // first line of its output
    QByteArray report;         // the crash file's bytes, empty when absent
    bool reportExists = false;
    QString output;            // all it printed
};

// Runs the crash child with `args`, its caches under `cacheHome`.
ChildRun runCrashChild(const QStringList& args, const QString& cacheHome, int timeoutMs = 20000);
// The same for any helper program.
ChildRun runChildProgram(const char* program, const QStringList& args, const QString& cacheHome, int timeoutMs = 20000);

// Runs `protoc --decode_raw` on the bytes; true when it parses them.
bool protocDecodesRaw(const QByteArray& body, QString* output = nullptr);
