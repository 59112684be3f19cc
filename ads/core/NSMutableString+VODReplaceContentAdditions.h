#pragma once
#include <QString>

// "@keyword@" templates: a keyword between single "@" signs is a slot to
// fill; "@@" is an escaped "@" and is kept as it stands.

// Replaces, in place, every keyword matching the regular expression pattern
// that is enclosed in single "@" signs by the replacement (taken literally).
void vod_replaceAtQuotedKeywordPattern(QString& string, const QString& pattern, const QString& replacement);
// Removes every keyword still enclosed in single "@" signs.
void vod_removeAtQuotedKeywords(QString& string);
// Every "@@" becomes "@".
void vod_unescapeAts(QString& string);
