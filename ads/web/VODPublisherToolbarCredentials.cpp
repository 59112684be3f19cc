#include "ads/web/VODPublisherToolbarCredentials.h"

#include "platform/UserDefaults.h"

bool VODPublisherToolbarCredentials::hasToolbarCredentials()
{
    return platform::UserDefaults::standard().objectForKey(UserDefaultsKey).typeId() == QMetaType::QVariantMap;
}
