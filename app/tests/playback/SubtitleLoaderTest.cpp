// Sidecar subtitles: the three formats, broken input, the lookup next to the video
// with real files, and which cue shows at a position.
#include "playback/SubtitleLoader.h"
#include "support/AsyncTest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Cues = std::vector<SubtitleCue>;

// Builds an expected cue from microsecond bounds and UTF-8 text. Arguments like 1s or 2500ms
// convert to microseconds implicitly.
SubtitleCue cue(std::chrono::microseconds start, std::chrono::microseconds end, const char* text) {
    return SubtitleCue{start, end, QString::fromUtf8(text)};
}

// One parser input with the cues it must produce, in file order.
struct ParseCase {
    const char* name;
    const char* input;
    Cues expected;
};

} // namespace

// _parseTs takes optional hours, a comma or dot before the fraction, and blanks around the time;
// text after a space is ignored. The fraction is milliseconds from at most three digits, padded on
// the right: ",5" is 500 ms, ",05" is 50 ms, and "12:34:56,789" is 45296 s plus 789 ms.
TEST(SubtitleLoader, TimestampsInEveryWrittenForm) {
    const std::vector<std::pair<const char*, std::optional<std::chrono::microseconds>>> cases{
        {"00:01:02,5", 62'500'000us},
        {"01:02.345", 62'345'000us},
        {"00:00:01.000", 1s},
        {"1:00:00", 3600s},
        {"00:00:04", 4s},
        {"00:00:01.1234", 1'123'000us}, // only milliseconds count
        {"00:00:01,05", 1'050'000us},
        {"  00:00:07,250  ", 7'250'000us}, // blanks around
        {"12:34:56,789 X1:40", 45'296'789'000us},
        {"5", std::nullopt},
        {"", std::nullopt},
        {"aa:bb:cc", std::nullopt},
        {"00-00-01", std::nullopt},
        // Too many hours for any duration: no time rather than a wrapped one.
        {"9999999999999:00:00", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(SubtitleLoader::_parseTs(QString::fromUtf8(text)), expected) << text;
    }
}

// ASS times need hours and a fraction, read as hundredths padded or cut to two digits. For
// example, "1:02:03.04" is 3723 s plus 40 ms, and ".567" counts as 56 hundredths.
TEST(SubtitleLoader, AssTimestampsAreHundredths) {
    const std::vector<std::pair<const char*, std::optional<std::chrono::microseconds>>> cases{
        {"0:00:01.50", 1'500'000us},
        {"1:02:03.04", 3'723'040'000us},
        {"0:00:01.5", 1'500'000us},   // padded on the right
        {"0:00:01.567", 1'560'000us}, // cut to two digits
        {" 0:00:02.00 ", 2s},
        {"0:00:01", std::nullopt},
        {"", std::nullopt},
        {"x:00:01.00", std::nullopt},
        {"99999999999999999999:00:01.00", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(SubtitleLoader::_parseAssTs(QString::fromUtf8(text)), expected) << text;
    }
}

// _parseSrtOrVtt splits blocks on blank lines, including lines holding only spaces or tabs. A
// block needs a timing line followed by text, and a bad block is dropped on its own while the rest
// are kept. Cue text keeps inline tags and its line breaks, and blocks with only blank text yield
// nothing.
TEST(SubtitleLoader, SubRipAndWebVtt) {
    const std::vector<ParseCase> cases{
        {"numbered srt",
         "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nWorld\n",
         {cue(1s, 2500ms, "Hello"), cue(3s, 4s, "World")}},
        {"crlf and two lines",
         "1\r\n00:00:01,000 --> 00:00:02,000\r\nFirst line\r\nSecond line\r\n\r\n",
         {cue(1s, 2s, "First line\nSecond line")}},
        {"blank line holding spaces separates blocks",
         "00:00:01.000 --> 00:00:02.000\nA\n   \t \n00:00:03.000 --> 00:00:04.000\nB",
         {cue(1s, 2s, "A"), cue(3s, 4s, "B")}},
        {"vtt header, cue settings, note and identifiers",
         "WEBVTT\n\nNOTE a comment\nspanning lines\n\nintro\n00:00:01.000 --> 00:00:04.000 align:start "
         "position:10%\n"
         "Hi <i>there</i>\n\n00:05.000 --> 00:06.500\nShort form\n",
         {cue(1s, 4s, "Hi <i>there</i>"), cue(5s, 6500ms, "Short form")}},
        {"empty cue text is skipped",
         "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\n   \n\n3\n00:00:05,000 --> "
         "00:00:06,000\nKept",
         {cue(5s, 6s, "Kept")}},
        {"overlapping cues stay in file order",
         "00:00:01.000 --> 00:00:05.000\nLong\n\n00:00:02.000 --> 00:00:03.000\nInner",
         {cue(1s, 5s, "Long"), cue(2s, 3s, "Inner")}},
        {"timing line alone is too short", "00:00:01,000 --> 00:00:02,000", {}},
        {"no arrow", "1\n00:00:01,000 - 00:00:02,000\nText", {}},
        {"bad start",
         "1\nsoon --> 00:00:02,000\nText\n\n2\n00:00:03,000 --> 00:00:04,000\nGood",
         {cue(3s, 4s, "Good")}},
        {"bad end", "1\n00:00:01,000 --> later\nText", {}},
        {"arrow at the end of the line", "1\n00:00:01,000 -->\nText", {}},
        {"garbage", "\x01\x02 random bytes --> ??\n\n\n\nmore", {}},
        {"nothing", "", {}},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(SubtitleLoader::_parseSrtOrVtt(QString::fromUtf8(c.input)), c.expected) << c.name;
    }
}

// Only lines starting with "Dialogue:" become cues. The text is everything after the ninth comma,
// so a line with eight commas yields nothing. Braced override blocks are removed, \N and \n become
// line breaks and \h a no-break space. Unlike SRT, empty text still yields a cue.
TEST(SubtitleLoader, AdvancedSubStation) {
    const char* header = "[Script Info]\nTitle: t\n\n[Events]\n"
                         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    const std::vector<ParseCase> cases{
        {"plain", "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello", {cue(1s, 2500ms, "Hello")}},
        {"commas in the text are kept",
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,One, two, three",
         {cue(1s, 2s, "One, two, three")}},
        {"override blocks around a word",
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}word{\\i0}",
         {cue(1s, 2s, "word")}},
        {"line-break codes become line breaks",
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Top\\NMiddle\\nBottom",
         {cue(1s, 2s, "Top\nMiddle\nBottom")}},
        {"hard space", "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,a\\hb", {cue(1s, 2s, "a\u00a0b")}},
        {"empty text is still a cue",
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\pos(1,2)}",
         {cue(1s, 2s, "")}},
        {"crlf line ends",
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\r\nDialogue: 0,0:00:03.00,0:00:04.00,"
         "Default,,0,0,0,,B\r\n",
         {cue(1s, 2s, "A"), cue(3s, 4s, "B")}},
        {"too few fields", "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0", {}},
        {"bad time", "Dialogue: 0,0:00:01,0:00:02.00,Default,,0,0,0,,Text", {}},
        {"comments and indented lines are not dialogue",
         "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,No\n Dialogue: "
         "0,0:00:01.00,0:00:02.00,Default,,0,0,0,,No",
         {}},
        {"one bad line among good ones",
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,A\nDialogue: broken\nDialogue: "
         "0,0:00:05.00,0:00:06.00,"
         "Default,,0,0,0,,C",
         {cue(1s, 2s, "A"), cue(5s, 6s, "C")}},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(SubtitleLoader::_parseAss(QString::fromUtf8(header) + QString::fromUtf8(c.input)),
                  c.expected)
            << c.name;
    }
}

// A byte-order mark picks UTF-8 or UTF-16 in either byte order. Without one, valid UTF-8 is used,
// and only failing that the legacy code page chosen from the locale's language.
TEST(SubtitleLoader, SidecarBytesAreDecodedByMarkThenUtf8ThenTheLocalesCodePage) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    struct Case {
        const char* name;
        QByteArray bytes;
        QLocale locale;
        QString text;
    };
    const std::vector<Case> cases{
        {"utf-8", "Caf\xc3\xa9", english, QStringLiteral("Caf\u00e9")},
        {"utf-8 with its mark",
         "\xef\xbb\xbf"
         "Caf\xc3\xa9",
         english, QStringLiteral("Caf\u00e9")},
        {"utf-16 little-endian by its mark",
         QByteArray("\xff\xfe"
                    "C\0a\0f\0\xe9\0",
                    10),
         english, QStringLiteral("Caf\u00e9")},
        {"utf-16 big-endian by its mark", QByteArray("\xfe\xff\0C\0a\0f\0\xe9", 10), english,
         QStringLiteral("Caf\u00e9")},
        {"windows-1252 in a western locale", "Caf\xe9 \x93quoted\x94", english,
         QStringLiteral("Caf\u00e9 \u201cquoted\u201d")},
        {"windows-1251 in a Russian locale", "\xcf\xf0\xe8\xe2\xe5\xf2", russian,
         QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442")},
        {"ascii is the same everywhere", "plain", russian, QStringLiteral("plain")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SubtitleLoader::_decode(c.bytes, c.locale), c.text) << c.name;
    }
    // Maps each language to the legacy page name that _legacyEncodingFor must return as a byte
    // string.
    const std::vector<std::pair<QLocale::Language, QByteArray>> pages{
        {QLocale::English, "windows-1252"}, {QLocale::French, "windows-1252"},
        {QLocale::Russian, "windows-1251"}, {QLocale::Polish, "windows-1250"},
        {QLocale::Greek, "windows-1253"},   {QLocale::Turkish, "windows-1254"},
        {QLocale::Hebrew, "windows-1255"},  {QLocale::Arabic, "windows-1256"},
        {QLocale::Latvian, "windows-1257"}, {QLocale::Vietnamese, "windows-1258"},
    };
    for (const auto& [language, page] : pages) {
        EXPECT_EQ(SubtitleLoader::_legacyEncodingFor(QLocale(language)), page) << page.constData();
    }
}

// A cue covers both its start and its end, and where cues overlap, the one earlier in the list
// wins. At 4 s the first cue still shows; one microsecond later the second does.
TEST(SubtitleLoader, ActiveCueIncludesBothEndsAndTheEarlierWins) {
    const Cues cues{cue(1s, 4s, "first"), cue(3s, 6s, "second"), cue(8s, 9s, "third")};
    const std::vector<std::pair<std::chrono::microseconds, std::optional<QString>>> cases{
        {0s, std::nullopt},
        {1s, QStringLiteral("first")},
        {3500ms, QStringLiteral("first")}, // overlap: the earlier cue in the file
        {4s, QStringLiteral("first")},     // exactly at the end
        {4s + 1us, QStringLiteral("second")},
        {6s, QStringLiteral("second")},
        {7s, std::nullopt},
        {9s, QStringLiteral("third")},
        {9s + 1us, std::nullopt},
    };
    for (const auto& [position, expected] : cases) {
        EXPECT_EQ(SubtitleLoader::activeText(cues, position), expected) << position.count();
    }
    EXPECT_EQ(SubtitleLoader::activeText({}, 1s), std::nullopt);
}

// Only an extension on the last path component is stripped. A name that starts with a dot keeps
// its whole name, and dots in folder names, with either separator, are left alone. Candidates then
// come as srt, vtt and ass, in that order.
TEST(SubtitleLoader, CandidatesReplaceOnlyTheFileExtension) {
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("/v/movie.mkv"), QStringLiteral("/v/movie")},
        {QStringLiteral("/v/movie"), QStringLiteral("/v/movie")},
        {QStringLiteral("/v.d/movie"), QStringLiteral("/v.d/movie")},
        {QStringLiteral("/v/my.film.mp4"), QStringLiteral("/v/my.film")},
        {QStringLiteral("/v/.hidden"), QStringLiteral("/v/.hidden")},
        {QStringLiteral("C:\\v.d\\movie"), QStringLiteral("C:\\v.d\\movie")},
    };
    for (const auto& [base, stem] : cases) {
        const std::vector<QString> expected{stem + ".srt", stem + ".vtt", stem + ".ass"};
        EXPECT_EQ(SubtitleLoader::_candidatePaths(base), expected) << base.toStdString();
    }
}

namespace {

// A fixture that owns a temporary folder; each test writes sidecars into it and loads cues for a
// video track pointing there.
class SubtitleFiles : public ::testing::Test {
protected:
    // A failed open is a non-fatal expectation, and the path is returned either way.
    QString write(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Only the id, media kind and path fields are set. A defaulted localPath is absent, which the
    // loader treats differently from an empty string.
    Track track(std::optional<QString> pathOrUri, std::optional<QString> localPath = std::nullopt) {
        TrackFields f;
        f.id = QStringLiteral("v1");
        f.mediaKind = QStringLiteral("video");
        f.pathOrUri = std::move(pathOrUri);
        f.localPath = std::move(localPath);
        return Track(f);
    }

    // Runs loadFor for the track through the AsyncTest helper runTask and returns its cues.
    Cues load(const Track& t) { return runTask(SubtitleLoader::loadFor(t)); }

    QTemporaryDir dir;
};

// One cue from 1 s to 2 s per format, each naming its format so a test can tell which sidecar was
// picked. The ASS text holds a comma to show the text field is kept whole.
const QByteArray kSrt = "1\n00:00:01,000 --> 00:00:02,000\nfrom srt\n";
const QByteArray kVtt = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nfrom vtt\n";
const QByteArray kAss = "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,from, ass\n";

} // namespace

// Priority is srt, then vtt, then ass. Files are looked up again on each load, so adding or
// removing a sidecar changes the next result.
TEST_F(SubtitleFiles, SrtComesBeforeVttAndAss) {
    const QString movie = write(QStringLiteral("movie.mkv"), "video");
    write(QStringLiteral("movie.ass"), kAss);
    write(QStringLiteral("movie.vtt"), kVtt);
    EXPECT_EQ(load(track(movie)), Cues{cue(1s, 2s, "from vtt")});
    write(QStringLiteral("movie.srt"), kSrt);
    EXPECT_EQ(load(track(movie)), Cues{cue(1s, 2s, "from srt")});
    QFile::remove(dir.filePath(QStringLiteral("movie.srt")));
    QFile::remove(dir.filePath(QStringLiteral("movie.vtt")));
    EXPECT_EQ(load(track(movie)), Cues{cue(1s, 2s, "from, ass")});
}

// Candidate names come from the path even when it has no extension and no video file exists there.
TEST_F(SubtitleFiles, PathWithoutExtensionGetsOneAppended) {
    write(QStringLiteral("clip.vtt"), kVtt);
    EXPECT_EQ(load(track(dir.filePath(QStringLiteral("clip")))), Cues{cue(1s, 2s, "from vtt")});
}

// A present local path replaces the original path as the base for the lookup.
TEST_F(SubtitleFiles, OfflineCopyIsTheBaseEvenWhenEmpty) {
    QDir(dir.path()).mkdir(QStringLiteral("offline"));
    write(QStringLiteral("offline/copy.srt"), kSrt);
    write(QStringLiteral("original.vtt"), kVtt);
    const QString original = dir.filePath(QStringLiteral("original.mp4"));
    EXPECT_EQ(load(track(original, dir.filePath(QStringLiteral("offline/copy.mp4")))),
              Cues{cue(1s, 2s, "from srt")});
    EXPECT_EQ(load(track(original)), Cues{cue(1s, 2s, "from vtt")});
    // An empty offline path says where the copy is not; the original is not used.
    EXPECT_TRUE(load(track(original, QString())).empty());
}

// http and https addresses and tracks without a path load nothing, and so does a video with no
// sidecar beside it.
TEST_F(SubtitleFiles, NothingIsLoadedForStreamsOrWithoutAPath) {
    write(QStringLiteral("movie.srt"), kSrt);
    EXPECT_TRUE(load(track(QStringLiteral("https://cdn.example/movie.mkv"))).empty());
    EXPECT_TRUE(load(track(QStringLiteral("http://127.0.0.1/movie.mkv"))).empty());
    EXPECT_TRUE(load(track(std::nullopt)).empty());
    EXPECT_TRUE(load(track(dir.filePath(QStringLiteral("other.mkv")))).empty());
}

// The default locale is set so the legacy fallback uses the western page, then restored to the
// system locale at the end so later tests are unaffected.
TEST_F(SubtitleFiles, SidecarsInOtherEncodingsAreRead) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Windows-1252, as Windows subtitle editors write it.
    write(QStringLiteral("latin.srt"), "1\r\n00:00:01,000 --> 00:00:02,000\r\nCaf\xe9\r\n");
    EXPECT_EQ(load(track(dir.filePath(QStringLiteral("latin.mkv")))), Cues{cue(1s, 2s, "Caf\u00e9")});
    // UTF-16 with its mark.
    const QString vtt = QStringLiteral("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n\u00e9t\u00e9\n");
    QByteArray utf16("\xff\xfe", 2);
    utf16.append(reinterpret_cast<const char*>(vtt.utf16()), vtt.size() * 2);
    write(QStringLiteral("wide.vtt"), utf16);
    EXPECT_EQ(load(track(dir.filePath(QStringLiteral("wide.mkv")))), Cues{cue(1s, 2s, "\u00e9t\u00e9")});
    QLocale::setDefault(QLocale::system());
}

// A directory named like a candidate is passed over for the next candidate, and a file of junk
// yields no cues rather than an error.
TEST_F(SubtitleFiles, UnreadableSidecarsGiveNoCues) {
    // A folder where the file would be is no subtitle file; the next candidate is.
    QDir(dir.path()).mkdir(QStringLiteral("odd.srt"));
    write(QStringLiteral("odd.vtt"), kVtt);
    EXPECT_EQ(load(track(dir.filePath(QStringLiteral("odd.mkv")))), Cues{cue(1s, 2s, "from vtt")});
    // Malformed content: nothing usable, no failure.
    write(QStringLiteral("junk.srt"), QByteArray(4096, '\x7f') + "\n-->\n\n-->-->\n");
    EXPECT_TRUE(load(track(dir.filePath(QStringLiteral("junk.mkv")))).empty());
}
