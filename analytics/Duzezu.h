#pragma once
#include <QString>

// The analytics component's only public entry: class-level operations.
class Duzezu {
public:
    Duzezu() = delete;

    // Starts analytics once per process; later calls are refused with a
    // console message. Never lets a failure reach the caller.
    static void startSession(const QString& apiKey);
    // A location fix for the current session.
    static void setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy);
    static bool sendUsageInfo() { return true; }

    static void setLogLevel(int level);
    static int logLevel();

    // What the start recorded (the key with every space removed).
    static QString apiKey();
    static bool startSessionCalled();

    struct Location {
        double latitude = 0, longitude = 0, altitude = 0;
        double horizontalAccuracy = 0, verticalAccuracy = 0;
        qint64 timestampMs = 0;
        bool valid = false;
    };
    static Location currentLocation();

    // Tests: forget the start so it can run again.
    static void resetForTesting();
};
