// The crash log left behind by a crashed run: read back and formatted at
// the next start.
#include "fuzz/FuzzSupport.h"

#include "crashreporter/DuzezuRVCrashReport.h"
#include "crashreporter/DuzezuRVCrashReportTextFormatter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::Error error;
    const auto report = DuzezuRVCrashReport::initWithData(fuzzsupport::bytes(data, size), &error);
    if (report) {
        DuzezuRVCrashReportTextFormatter formatter(0, QStringConverter::Utf8);
        (void)formatter.formatReport(*report, &error);
    }
    return 0;
}
