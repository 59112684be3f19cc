/*
 * Gathers device and app signals picked by a bit mask into a wire-format buffer, seals the bytes
 * with a key from a config setting, and appends the sealed text to a string. GatherSignals does
 * the work. vod_gmrs runs it with kVODSignalRequestMask and writes an "ms=" entry whatever the
 * result. vod_gmcs runs it with a fixed mask of event time, app activity and touch fields, and
 * replaces its output only on success.
 */
#include "ads/core/VODSignalGatherer.h"

#include "ads/core/SimpleWireFormat.h"
#include "ads/core/VODGestureSignals.h"
#include "ads/core/VODSignalSealing.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Config.h"

#include <memory>

const char* const kVODSignalMessageKeySetting = "ads.signal_message_key";

namespace {
// Long texts are cut so the message stays inside one sealed block.
constexpr int kMaxSignalText = 48;

void writeText(uint32_t field, const QString& text, SimpleWireFormatBuffer* b)
{
    const QByteArray utf8 = text.toUtf8().left(kMaxSignalText);
    SimpleWireFormatWriteString(field, utf8.constData(), b);
}

bool selected(uint32_t mask, VODSignalField field)
{
    // A field numbered n below kVODSignalPoison tests bit n-1, and a field n above it tests bit
    // n-2.
    const uint32_t row = field < kVODSignalPoison ? field : field - 1;
    return mask & (1u << (row - 1));
}
} // namespace

int GatherSignals(uint32_t mask, int /*unused*/, QString* out)
{
    // Returns 1 after appending the sealed text. It returns 0 and leaves out untouched when out is
    // null, the buffer cannot be made, a write failed or sealing gave nothing.
    if (!out)
        return 0;
    // The buffer is freed by SimpleWireFormatFreeBuffer on every return path.
    std::unique_ptr<SimpleWireFormatBuffer, void (*)(SimpleWireFormatBuffer*)> buffer(SimpleWireFormatMakeBuffer(256),
                                                                                      SimpleWireFormatFreeBuffer);
    if (!buffer)
        return 0;
    SimpleWireFormatBuffer* b = buffer.get();

    if (selected(mask, kVODSignalSystemInfo)) {
        if (const auto info = CopySystemInformation())
            writeText(kVODSignalSystemInfo, *info, b);
    }
    if (selected(mask, kVODSignalVersionNumber))
        writeText(kVODSignalVersionNumber, vod_collectorSDKVersion(), b);
    if (selected(mask, kVODSignalEventTime))
        SimpleWireFormatWriteInt64(kVODSignalEventTime, platform::Clock::shared().now().toSecsSinceEpoch(), b);
    if (selected(mask, kVODSignalIsAppActive))
        WriteSignalInt32(kVODSignalIsAppActive, "IsAppActive", IsAppActive(), 0, b);
    // Battery info is read once, and only when one of its two fields is wanted; the device ID and
    // screen blocks below follow the same pattern.
    if (selected(mask, kVODSignalBatteryState) || selected(mask, kVODSignalBatteryLevel)) {
        VODBatteryRecord battery;
        GetBatteryInfo(&battery);
        if (selected(mask, kVODSignalBatteryState))
            WriteSignalInt32(kVODSignalBatteryState, "BatteryState", battery.state, 0, b);
        if (selected(mask, kVODSignalBatteryLevel))
            WriteSignalInt32(kVODSignalBatteryLevel, "BatteryLevel", battery.levelPercent, 0, b);
    }
    // Usage times and the last touch are read whatever the mask; a value the call leaves untouched
    // is written as -1.
    int start = -1, sinceStart = -1, sinceActive = -1;
    GetAppUsageTime(&start, &sinceStart, &sinceActive);
    if (selected(mask, kVODSignalAppActiveTime))
        WriteSignalInt32(kVODSignalAppActiveTime, "AppActiveTime", sinceActive, 0, b);
    if (selected(mask, kVODSignalAppUpTime))
        WriteSignalInt32(kVODSignalAppUpTime, "AppUpTime", sinceStart, 0, b);
    if (selected(mask, kVODSignalAppUsage))
        WriteSignalInt32(kVODSignalAppUsage, "AppUsage", start, 0, b);
    if (selected(mask, kVODSignalNetworkType))
        WriteSignalInt32(kVODSignalNetworkType, "NetworkType", GetNetworkType(), 0, b);
    if (selected(mask, kVODSignalOrientation))
        WriteSignalInt32(kVODSignalOrientation, "Orientation", platform::Application::shared().statusBarOrientation(), 0, b);
    if (selected(mask, kVODSignalStacktrace))
        writeText(kVODSignalStacktrace, CopyCallerMethodFromHintTrace(), b);
    // Touch values are cut to 32 bits before they are written.
    intptr_t x = -1, y = -1, d = -1;
    GetLastTouch(&x, &y, &d);
    if (selected(mask, kVODSignalTouchX))
        WriteSignalInt32(kVODSignalTouchX, "TouchX", static_cast<int32_t>(x), 0, b);
    if (selected(mask, kVODSignalTouchY))
        WriteSignalInt32(kVODSignalTouchY, "TouchY", static_cast<int32_t>(y), 0, b);
    if (selected(mask, kVODSignalTouchD))
        WriteSignalInt32(kVODSignalTouchD, "TouchD", static_cast<int32_t>(d), 0, b);
    if (selected(mask, kVODSignalAdVisibility))
        WriteSignalInt32(kVODSignalAdVisibility, "AdVisibility", GetAdVisibility("VODWebView"), 0, b);
    if (selected(mask, kVODSignalDeviceID) || selected(mask, kVODSignalDeviceIDType) ||
        selected(mask, kVODSignalDeviceIDOptOut)) {
        VODDeviceIdRecord id;
        GetDeviceID(&id);
        // A device without an identifier leaves that field out; the type and opt-out fields are
        // still written if selected.
        if (selected(mask, kVODSignalDeviceID) && id.identifier)
            writeText(kVODSignalDeviceID, *id.identifier, b);
        if (selected(mask, kVODSignalDeviceIDType))
            WriteSignalInt32(kVODSignalDeviceIDType, "DeviceIDType", id.identifierType, 0, b);
        if (selected(mask, kVODSignalDeviceIDOptOut))
            WriteSignalInt32(kVODSignalDeviceIDOptOut, "DeviceIDOptOut", id.optedOut ? 1 : 0, 0, b);
    }
    if (selected(mask, kVODSignalScreenWidth) || selected(mask, kVODSignalScreenHeight)) {
        VODScreenRecord screen;
        GetScreenDimensions(&screen);
        if (selected(mask, kVODSignalScreenWidth))
            WriteSignalInt32(kVODSignalScreenWidth, "ScreenWidth", screen.width, 0, b);
        if (selected(mask, kVODSignalScreenHeight))
            WriteSignalInt32(kVODSignalScreenHeight, "ScreenHeight", screen.height, 0, b);
    }
    if (selected(mask, kVODSignalTimeZoneOffset))
        WriteSignalInt32(kVODSignalTimeZoneOffset, "TimeZoneOffset", GetTimeZoneUTCOffsetMinutesPlusOneDay(), 0, b);

    // Any write failure drops the whole message rather than sending part of it.
    if (b->failed)
        return 0;
    // The key is read from the setting at each call, so a changed setting applies to the next
    // message.
    const QString key = platform::Config::value(QString::fromLatin1(kVODSignalMessageKeySetting), QString());
    const std::optional<QString> sealed = GetEncryptedData(b->start, SimpleWireFormatUsedLength(b), key);
    if (!sealed)
        return 0;
    // Appended, not assigned, so text already in out is kept.
    out->append(*sealed);
    return 1;
}

int vod_gmrs(QString* string)
{
    if (!string)
        return 0;
    QString sealed;
    // On failure the entry is still written, carrying the number 5 in place of sealed text, so the
    // string always gets an ms entry.
    if (GatherSignals(kVODSignalRequestMask, 0, &sealed))
        string->append(QStringLiteral("ms=%1").arg(sealed));
    else
        string->append(QStringLiteral("ms=%1").arg(5));
    return 1;
}

int vod_gmcs(const QString& ai, QString* string)
{
    // A null string or an empty ai gives 0 before anything is gathered.
    if (!string || ai.isEmpty())
        return 0;
    // Built at compile time, with one bit per field at position field minus one.
    constexpr uint32_t clickMask = (1u << (kVODSignalEventTime - 1)) | (1u << (kVODSignalIsAppActive - 1)) |
                                   (1u << (kVODSignalTouchX - 1)) | (1u << (kVODSignalTouchY - 1)) |
                                   (1u << (kVODSignalTouchD - 1));
    QString sealed;
    // Success with empty sealed text counts as failure, and *string is overwritten only on
    // success.
    if (!GatherSignals(clickMask, 0, &sealed) || sealed.isEmpty())
        return 0;
    *string = sealed;
    return 1;
}
