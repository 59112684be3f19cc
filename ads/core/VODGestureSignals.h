#pragma once
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <optional>

class QObject;
class QWidget;

// Single facts about the device, the app and the screen for the signal
// message, and the little state they need (app start and activity times,
// the last touch). Each answers a value that stands for "unknown" rather
// than failing: -1 for times and the network type, nothing for strings.

struct VODBatteryRecord {
    int levelPercent = -100; // level x 100; -100 when unknown
    int state = 0;           // platform::Battery::State
};
struct VODScreenRecord {
    int width = 0;
    int height = 0;
};
struct VODDeviceIdRecord {
    std::optional<QString> identifier;
    int identifierType = 0;
    bool optedOut = false;
};

// Starts the collector once: seeds rand(), marks the app active, observes
// the app's life cycle and keeps the SDK version.
void vod_gig(const QString& sdkVersion);
bool vod_collectorStarted();
QString vod_collectorSDKVersion();
void InitNotifications();
void NoteAppStartedOrActive();
void NoteAppActive();
void NoteAppInactive();
int IsAppActive();
// Fills the start time and the seconds since it (-1 when unknown) and
// returns the seconds since the app last became active (-1 while inactive).
int GetAppUsageTime(int* startTime, int* sinceStart, int* sinceActive);
// The last touch; ignored when any value is -1.
void vod_htg(intptr_t x, intptr_t y, intptr_t duration);
void GetLastTouch(intptr_t* x, intptr_t* y, intptr_t* duration);
// Tests: back to "never started".
void VODResetSignalCollectorForTesting();

int GetBatteryInfo(VODBatteryRecord* record);
// -1 unknown or not reachable, 0 cellular, 1 other.
int GetNetworkType();
bool IsReachable(uint32_t* flags);
// Pixels of the main screen; returns the height.
int GetScreenDimensions(VODScreenRecord* record);
int GetTimeZoneUTCOffsetMinutesPlusOneDay();
// "<model> <system version>", "iPad" as the model on tablets.
std::optional<QString> CopySystemInformation();
void GetDeviceID(VODDeviceIdRecord* record);
bool ComputeDigest(const QString& string, uint8_t digest[16]);

// -1 when no view of that name is on screen; else 0, or the percentage of
// the ad covered by the first view above it that covers any of it.
int GetAdVisibility(const char* viewName);
QVariantList GetWalkViews(const QString& viewName);
void DumpViews(const QWidget* view, QVariantList& array, const QString& viewName);

// The current thread's call stack, one line per frame, this function's
// own frame left out.
QString VODStackTrace();
QString GetHintTrace();
// The method that called the banner delegate's load decision, or "INVALID".
QString CopyParentMethodFromCallStack(const QString& stack);
QString CopyCallerMethodFromHintTrace();

// The UTF-8 bytes as a new C string the caller frees with
// WipeAndFreeCString; NULL for nothing.
char* CFStringToCString(const std::optional<QString>& string, int* owned);
// Overwrites the string with zero bytes, then frees it.
void WipeAndFreeCString(char* string);

class VODGestureUtil {
public:
    static bool reachability(uint32_t* flags);
    static QVariantList walkViews(const QString& viewName);
    // "Class:Super:...:Root", cut to maxSize characters; "" for nothing.
    static QString viewInheritenceHierarchy(const QObject* view, int maxSize);
};

class VODGestureIdUtil {
public:
    static VODGestureIdUtil& sharedInstance();
    static void getOSMajor(int* major, int* minor, int* bugFix);
    static bool isOSAtLeastMajor(int major, int minor, int bug);
    QString osVersion() const;
    // 4 (advertising identifier) on 6.0 and later, else 1.
    int deviceIdentifierType() const;
    // The advertising identifier; before 6.0 a UUID kept under "madAppId".
    QString deviceIdentifier() const;
    bool deviceOptedOut() const;
};
