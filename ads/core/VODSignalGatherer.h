#pragma once
#include <QString>

#include <cstdint>

// Setting with the key the signal message is RC4'd with after the block
// permutation; empty (the default) leaves that step out.
extern const char* const kVODSignalMessageKeySetting;

// The mask ad requests gather with.
constexpr uint32_t kVODSignalRequestMask = 0xFB9F;

// Field numbers of the signals in the message; bit (n - 1) of the mask
// selects the signal of row n of this table.
enum VODSignalField : uint32_t {
    kVODSignalSystemInfo = 1,
    kVODSignalVersionNumber = 2,
    kVODSignalEventTime = 3,
    kVODSignalIsAppActive = 4,
    kVODSignalBatteryState = 5,
    kVODSignalBatteryLevel = 6,
    kVODSignalAppActiveTime = 7,
    kVODSignalAppUpTime = 8,
    kVODSignalAppUsage = 9,
    kVODSignalNetworkType = 10,
    kVODSignalOrientation = 11,
    kVODSignalStacktrace = 12,
    kVODSignalTouchX = 13,
    kVODSignalTouchY = 14,
    kVODSignalTouchD = 15,
    kVODSignalAdVisibility = 16,
    kVODSignalDeviceID = 17,
    kVODSignalDeviceIDType = 18,
    kVODSignalDeviceIDOptOut = 19,
    kVODSignalPoison = 20,
    kVODSignalScreenWidth = 21,
    kVODSignalScreenHeight = 22,
    kVODSignalTimeZoneOffset = 23,
};

// Writes the selected signals into one message, seals it and appends the
// sealed text to out. Returns nonzero when it appended.
int GatherSignals(uint32_t mask, int unused, QString* out);
// Appends "ms=<sealed signals>", or "ms=5" when none could be made.
// 0 only for a missing string.
int vod_gmrs(QString* string);
// The click signals for a click URL's "ai" value: the sealed touch, time and
// activity signals replace the text's content; 1 when it was filled.
int vod_gmcs(const QString& ai, QString* string);
