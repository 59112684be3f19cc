#pragma once
#include <QString>

// Every "@" doubled, so a text can go into an "@"-keyword template as itself.
QString vod_escapeAts(const QString& string);
