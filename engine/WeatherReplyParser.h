#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

// Reads a weather or geocoding reply: the texts of the elements the weather
// manager uses, in document order. Pure and linear in the reply's size, so
// it runs off the main thread on whatever a server sends.
struct WeatherReply {
    enum Element { City, WeatherDesc, TempC, TempF, TempMinC, TempMinF, TempMaxC, TempMaxF };
    struct Text {
        Element element;
        QString text;
    };
    // No real value comes near this; longer texts are cut to it.
    static constexpr qsizetype kMaxTextLength = 1024;

    QList<Text> texts;
    qsizetype elementCount = 0;
    // Why the reply could not be read to its end; empty when it could.
    QString error;

    static WeatherReply parse(const QByteArray& body);
};
