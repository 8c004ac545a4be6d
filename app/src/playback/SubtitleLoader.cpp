#include "playback/SubtitleLoader.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <array>
#include <limits>

namespace {

using Duration = SubtitleLoader::Duration;

// Whole numbers of a time stamp. Digits that do not fit count as absent, as a value
// that cannot be a number does.
std::int64_t numberOrZero(const QString& digits) {
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? value : 0;
}

// hours, minutes, seconds and a sub-second part in microseconds, or none when the
// sum leaves the range of a duration (a cue that far out can never be shown).
std::optional<Duration> sumOf(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                              std::int64_t subSecondMicros) {
    std::int64_t total = 0;
    for (const auto& [count, unit] : std::array<std::pair<std::int64_t, std::int64_t>, 4>{
             {{hours, 3'600'000'000}, {minutes, 60'000'000}, {seconds, 1'000'000}, {subSecondMicros, 1}}}) {
        std::int64_t part = 0;
        if (__builtin_mul_overflow(count, unit, &part) || __builtin_add_overflow(total, part, &total)) {
            return std::nullopt;
        }
    }
    return Duration(total);
}

// The fraction digits padded on the right to `width` and cut to it.
std::int64_t fractionDigits(QString digits, int width) {
    digits = digits.leftJustified(width, QLatin1Char('0'), true);
    return numberOrZero(digits);
}

std::vector<SubtitleCue> readAndParse(QString path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {};
    }
    const QString text = SubtitleLoader::_decode(bytes);
    return path.endsWith(QStringLiteral(".ass")) ? SubtitleLoader::_parseAss(text)
                                                 : SubtitleLoader::_parseSrtOrVtt(text);
}

} // namespace

QByteArray SubtitleLoader::_legacyEncodingFor(const QLocale& locale) {
    // The code pages that subtitle editors on Windows write by default, by language.
    switch (locale.language()) {
    case QLocale::Russian:
    case QLocale::Ukrainian:
    case QLocale::Belarusian:
    case QLocale::Bulgarian:
    case QLocale::Serbian:
    case QLocale::Macedonian:
        return "windows-1251";
    case QLocale::Polish:
    case QLocale::Czech:
    case QLocale::Slovak:
    case QLocale::Hungarian:
    case QLocale::Slovenian:
    case QLocale::Croatian:
    case QLocale::Romanian:
    case QLocale::Albanian:
        return "windows-1250";
    case QLocale::Greek:
        return "windows-1253";
    case QLocale::Turkish:
    case QLocale::Azerbaijani:
        return "windows-1254";
    case QLocale::Hebrew:
        return "windows-1255";
    case QLocale::Arabic:
    case QLocale::Persian:
    case QLocale::Urdu:
        return "windows-1256";
    case QLocale::Estonian:
    case QLocale::Latvian:
    case QLocale::Lithuanian:
        return "windows-1257";
    case QLocale::Vietnamese:
        return "windows-1258";
    default:
        return "windows-1252";
    }
}

QString SubtitleLoader::_decode(const QByteArray& bytes, const QLocale& locale) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QString::fromUtf8(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // The decoder reads the byte order from the mark and drops it.
        QStringDecoder utf16(QStringDecoder::Utf16);
        return utf16(bytes);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    QStringDecoder legacy(_legacyEncodingFor(locale).constData());
    if (legacy.isValid()) {
        return legacy(bytes);
    }
    // Without the code page tables every byte still stands for a character.
    return QString::fromLatin1(bytes);
}

std::vector<QString> SubtitleLoader::_candidatePaths(const QString& basePath) {
    // The extension is the last dot of the file name, not of a folder, and a name
    // that starts with its only dot (".hidden") has none.
    const qsizetype nameStart =
        std::max(basePath.lastIndexOf(QLatin1Char('/')), basePath.lastIndexOf(QLatin1Char('\\'))) + 1;
    const qsizetype dot = basePath.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > nameStart ? basePath.left(dot) : basePath;
    return {stem + QStringLiteral(".srt"), stem + QStringLiteral(".vtt"), stem + QStringLiteral(".ass")};
}

QCoro::Task<std::vector<SubtitleCue>> SubtitleLoader::loadFor(Track track) {
    // An offline copy's path wins even when it is empty: then there is nothing to
    // look next to.
    const std::optional<QString> base = track.localPath() ? track.localPath() : track.pathOrUri();
    if (!base || base->isEmpty() || base->startsWith(QStringLiteral("http"))) {
        co_return std::vector<SubtitleCue>{};
    }
    for (const QString& candidate : _candidatePaths(*base)) {
        if (QFileInfo(candidate).isFile()) {
            // Reading and parsing run on a worker: a long film's subtitles are a
            // few thousand blocks.
            QFuture<std::vector<SubtitleCue>> work = QtConcurrent::run(readAndParse, candidate);
            std::vector<SubtitleCue> cues = co_await work;
            co_return cues;
        }
    }
    co_return std::vector<SubtitleCue>{};
}

std::optional<QString> SubtitleLoader::activeText(const std::vector<SubtitleCue>& cues, Duration position) {
    for (const SubtitleCue& cue : cues) {
        if (cue.start <= position && position <= cue.end) {
            return cue.text;
        }
    }
    return std::nullopt;
}

std::vector<SubtitleCue> SubtitleLoader::_parseSrtOrVtt(const QString& text) {
    static const QRegularExpression blankLine(QStringLiteral("\\n\\s*\\n"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::vector<SubtitleCue> cues;
    for (const QString& rawBlock : normalized.split(blankLine)) {
        const QStringList lines = rawBlock.trimmed().split(QLatin1Char('\n'));
        if (lines.size() < 2) {
            continue;
        }
        qsizetype timing = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(QStringLiteral("-->"))) {
                timing = i;
                break;
            }
        }
        if (timing < 0) {
            continue;
        }
        const QStringList parts = lines[timing].split(QStringLiteral("-->"));
        if (parts.size() < 2) {
            continue;
        }
        // Cue settings ("align:start", ...) follow the end time after a space.
        const std::optional<Duration> start = _parseTs(parts[0].trimmed());
        const std::optional<Duration> end = _parseTs(parts[1].trimmed().split(QLatin1Char(' ')).first());
        if (!start || !end) {
            continue;
        }
        const QString cueText = lines.mid(timing + 1).join(QLatin1Char('\n')).trimmed();
        if (!cueText.isEmpty()) {
            cues.push_back(SubtitleCue{*start, *end, cueText});
        }
    }
    return cues;
}

std::optional<Duration> SubtitleLoader::_parseTs(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("(?:(\\d+):)?(\\d+):(\\d+)(?:\\.(\\d+))?"));
    QString normalized = text;
    normalized.replace(QLatin1Char(','), QLatin1Char('.'));
    const QRegularExpressionMatch match = pattern.match(normalized);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const QString fraction = match.hasCaptured(4) ? match.captured(4) : QStringLiteral("0");
    return sumOf(numberOrZero(match.captured(1)), numberOrZero(match.captured(2)),
                 numberOrZero(match.captured(3)), fractionDigits(fraction, 3) * 1000);
}

std::vector<SubtitleCue> SubtitleLoader::_parseAss(const QString& text) {
    static const QRegularExpression overrideBlock(QStringLiteral("\\{.*?\\}"));
    const QString prefix = QStringLiteral("Dialogue:");
    std::vector<SubtitleCue> cues;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.startsWith(prefix)) {
            continue;
        }
        // Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text;
        // the text itself may hold commas.
        const QStringList fields = line.mid(prefix.size()).trimmed().split(QLatin1Char(','));
        if (fields.size() < 10) {
            continue;
        }
        const std::optional<Duration> start = _parseAssTs(fields[1]);
        const std::optional<Duration> end = _parseAssTs(fields[2]);
        if (!start || !end) {
            continue;
        }
        QString cueText = fields.mid(9).join(QLatin1Char(','));
        cueText.remove(overrideBlock);
        // \N is a line break, \n one in wrapping mode 2 (shown as one here too), \h a
        // space that does not break.
        cueText.replace(QStringLiteral("\\N"), QStringLiteral("\n"));
        cueText.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        cueText.replace(QStringLiteral("\\h"), QString(QChar(0x00A0)));
        cues.push_back(SubtitleCue{*start, *end, cueText});
    }
    return cues;
}

std::optional<Duration> SubtitleLoader::_parseAssTs(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("(\\d+):(\\d+):(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = true;
    std::array<std::int64_t, 3> parts{};
    for (int i = 0; i < 3; ++i) {
        bool fits = false;
        parts[static_cast<std::size_t>(i)] = match.captured(i + 1).toLongLong(&fits);
        ok = ok && fits;
    }
    if (!ok) {
        return std::nullopt;
    }
    return sumOf(parts[0], parts[1], parts[2], fractionDigits(match.captured(4), 2) * 10'000);
}
