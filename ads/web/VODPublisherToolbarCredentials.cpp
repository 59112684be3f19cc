#include "ads/web/VODPublisherToolbarCredentials.h"

#include "platform/foundation/UserDefaults.h"

bool VODPublisherToolbarCredentials::hasToolbarCredentials()
{
    return platform::UserDefaults::standard().objectForKey(UserDefaultsKey).typeId() == QMetaType::QVariantMap;
}
