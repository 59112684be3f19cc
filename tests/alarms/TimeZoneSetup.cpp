#include <QByteArray>
#include <QtGlobal>

#include <ctime>

// The engine works on the local calendar; these tests pin it to a zone with
// daylight-saving changes (Europe/Berlin: 2024-03-31 has 23 hours,
// 2024-10-27 has 25).
namespace {
const bool g_zone = [] {
    qputenv("TZ", "Europe/Berlin");
    tzset();
    return true;
}();
} // namespace
