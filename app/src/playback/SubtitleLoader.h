#pragma once

#include "models/Track.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <vector>

// One caption of a sidecar subtitle file: shown from start to end, both included.
struct SubtitleCue {
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};
    QString text; // may hold line breaks

    bool operator==(const SubtitleCue&) const = default;
};

// Finds the subtitle file that sits next to a video on this device and reads it.
// SubRip, WebVTT and Advanced SubStation files are understood; whatever cannot be
// read yields no cues, and broken blocks or lines are skipped one by one.
class SubtitleLoader {
public:
    using Duration = std::chrono::microseconds;

    // The cues of the first sidecar found next to the track's file (same name, its
    // extension replaced by .srt, .vtt or .ass, tried in that order), or none.
    static QCoro::Task<std::vector<SubtitleCue>> loadFor(Track track);

    // The text of the first cue, in list order, that covers the position.
    static std::optional<QString> activeText(const std::vector<SubtitleCue>& cues, Duration position);

    // The parsers behind loadFor; public so that tests can feed them text directly.
    static std::vector<SubtitleCue> _parseSrtOrVtt(const QString& text);
    static std::vector<SubtitleCue> _parseAss(const QString& text);
    // "hh:mm:ss,mmm", "mm:ss.mmm" and the like; none without a time in the text.
    static std::optional<Duration> _parseTs(const QString& text);
    // "h:mm:ss.cc" (hundredths of a second).
    static std::optional<Duration> _parseAssTs(const QString& text);

    // A sidecar's bytes as text: UTF-8 (with or without its byte-order mark), UTF-16
    // by its byte-order mark, anything else in the 8-bit encoding that players of
    // `locale`'s language have always written (a Windows code page).
    static QString _decode(const QByteArray& bytes, const QLocale& locale = QLocale());
    // That 8-bit encoding by name ("windows-1252", "windows-1251", ...).
    static QByteArray _legacyEncodingFor(const QLocale& locale);

    // The file names tried for a base path, in order.
    static std::vector<QString> _candidatePaths(const QString& basePath);
};
