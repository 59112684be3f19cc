// Property lists (XML and binary), as the ads SDK reads them from files it
// did not write.
#include "fuzz/FuzzSupport.h"

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QString error;
    const QVariant v = platform::PropertyList::fromData(fuzzsupport::bytes(data, size), &error);
    if (v.isValid()) {
        // What was read can be written again.
        (void)platform::PropertyList::toXml(v);
        (void)platform::PropertyList::toBinary(v);
    }
    return 0;
}
