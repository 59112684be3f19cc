/*
 * Records played system sound numbers in one list behind a mutex, for any thread. Past 1000
 * entries the oldest is dropped first.
 */
#include "platform/media/SystemSound.h"

#include <QMutex>

namespace platform {
namespace {
QMutex g_soundMutex;
QList<int> g_played;
} // namespace

void SystemSound::play(int soundId)
{
    QMutexLocker l(&g_soundMutex);
    if (g_played.size() > 1000)
        g_played.removeFirst();
    g_played.append(soundId);
}

QList<int> SystemSound::played()
{
    QMutexLocker l(&g_soundMutex);
    return g_played;
}

void SystemSound::clearPlayed()
{
    QMutexLocker l(&g_soundMutex);
    g_played.clear();
}

} // namespace platform
