#pragma once
#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

// Once per process: a Qt application object (offscreen, its files in a
// throw-away XDG home) for the code that needs one.
void initialise(int* argc, char*** argv);

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Runs what the code under test posted to the main queue.
void drainEvents();

} // namespace fuzzsupport
