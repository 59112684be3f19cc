// The local-notification store file, which the app and the notifier read.
#include "fuzz/FuzzSupport.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/media/LocalNotificationStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto archive = platform::KeyedArchive::decode(fuzzsupport::bytes(data, size));
    if (archive.ok()) {
        int badge = 0;
        (void)platform::LocalNotificationStore::notificationsFromArchive(archive.value, &badge);
    }
    return 0;
}
