// The "vmsg" URLs an ad page navigates to, turned into messages for native
// code, and the page call that answers a message with its parameters.
#include "fuzz/FuzzSupport.h"

#include "ads/web/VODNotification.h"
#include "ads/web/VODNotificationCenter.h"

#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QUrl url(QString::fromUtf8(fuzzsupport::bytes(data, size)), QUrl::TolerantMode);
    if (const auto message = VODNotification::initWithNotificationURL(url)) {
        (void)message->description();
        (void)VODNotificationCenter::JSCommandForNotificationName(message->name(), message->parameters());
    }
    return 0;
}
