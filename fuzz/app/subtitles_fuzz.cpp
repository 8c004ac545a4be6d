// A sidecar subtitle file's bytes: decoded as the loader decodes them (byte-order
// marks, UTF-8, or a code page picked by the language), then parsed as SubRip/WebVTT
// and as Advanced SubStation. Broken input yields fewer cues, never a crash.
#include "playback/SubtitleLoader.h"

#include <cstdio>
#include <cstdlib>

namespace {

void check(const std::vector<SubtitleCue>& cues, bool textRequired) {
    for (const SubtitleCue& cue : cues) {
        // Times are read from digits only: nothing before the start of the film.
        if (cue.start.count() < 0 || cue.end.count() < 0 || (textRequired && cue.text.isEmpty())) {
            std::fprintf(stderr, "cue out of its rules\n");
            std::abort();
        }
        // The first cue that covers its own start is shown there.
        if (cue.start <= cue.end && !SubtitleLoader::activeText(cues, cue.start)) {
            std::fprintf(stderr, "no text at a cue's start\n");
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The code page depends on the language: Cyrillic, central European and western ones.
    static const QLocale locales[] = {QLocale(QLocale::English), QLocale(QLocale::Russian),
                                      QLocale(QLocale::Polish)};
    const QString text = SubtitleLoader::_decode(bytes, locales[size % 3]);
    check(SubtitleLoader::_parseSrtOrVtt(text), true);
    check(SubtitleLoader::_parseAss(text), false);
    return 0;
}
