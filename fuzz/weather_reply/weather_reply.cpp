// The weather and reverse-geocoding replies: XML from a web service.
#include "fuzz/FuzzSupport.h"

#include "engine/WeatherReplyParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const WeatherReply reply = WeatherReply::parse(fuzzsupport::bytes(data, size));
    for (const WeatherReply::Text& t : reply.texts)
        if (t.text.size() > WeatherReply::kMaxTextLength)
            __builtin_trap();
    return 0;
}
