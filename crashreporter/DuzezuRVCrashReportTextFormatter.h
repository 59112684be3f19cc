#pragma once
// Renders a decoded crash report as text in the classic crash log layout
// (report version 104).

#include "crashreporter/DuzezuRVCrashReport.h"

#include <QStringConverter>

// Turns a report into bytes.
class RVCrashReportFormatter {
public:
    virtual ~RVCrashReportFormatter() = default;
    virtual QByteArray formatReport(const DuzezuRVCrashReport& report, platform::Error* error) = 0;
};

enum DuzezuRVCrashReportTextFormat : int {
    DuzezuRVCrashReportTextFormatiOS = 0,
};

class DuzezuRVCrashReportTextFormatter : public RVCrashReportFormatter {
public:
    DuzezuRVCrashReportTextFormatter(int textFormat, QStringConverter::Encoding stringEncoding)
        : _textFormat(textFormat), _stringEncoding(stringEncoding) {}

    // Never fails.
    QByteArray formatReport(const DuzezuRVCrashReport& report, platform::Error* error) override;
    static QString stringValueForCrashReport(const DuzezuRVCrashReport& report, int textFormat);

    static QString formatStackFrame(const DuzezuRVCrashReportStackFrameInfo& frame, long frameIndex, const DuzezuRVCrashReport& report,
                                    bool lp64);
    // Orders images by base address.
    static int binaryImageSort(const DuzezuRVCrashReportBinaryImageInfo& a, const DuzezuRVCrashReportBinaryImageInfo& b);

private:
    int _textFormat;
    QStringConverter::Encoding _stringEncoding;
};
