#include "platform/foundation/Log.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>
#include <map>

namespace platform {
namespace {
QMutex g_mutex;
std::map<int, ConsoleSink>& sinks()
{
    static std::map<int, ConsoleSink> s;
    return s;
}
int g_next = 1;
} // namespace

void consoleLog(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::map<int, ConsoleSink> copy;
    {
        QMutexLocker lock(&g_mutex);
        copy = sinks();
    }
    for (auto& [id, sink] : copy)
        sink(line);
}

int addConsoleSink(ConsoleSink sink)
{
    QMutexLocker lock(&g_mutex);
    const int id = g_next++;
    sinks().emplace(id, std::move(sink));
    return id;
}

void removeConsoleSink(int id)
{
    QMutexLocker lock(&g_mutex);
    sinks().erase(id);
}

} // namespace platform
