#pragma once
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdio>

// The program's command line, read before Qt sees argv so that the platform
// can be chosen from it. Every option takes "--name value" and "--name=value".
struct Options {
    QString dataDir;
    QString screenshot;
    QSize windowSize;
    bool notifier = false;
    bool tall = false;
    bool help = false;
    bool startAfresh = false;
    int orientation = 0; // 0: not given
    int vncPort = 5900;
};

// Fills o from argv. On a mistake, prints what is wrong and the usage to
// stderr and returns false. Qt's own options (-platform, -style, -session ...)
// are left for Qt; --set overrides go into platform::Config.
bool parseCommandLine(int argc, char** argv, Options& o);
void printUsage(std::FILE* to);

