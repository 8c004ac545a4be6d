/*
 * Builds synthetic track libraries for the benchmarks. Both functions seed a Mersenne Twister, so
 * the same arguments always give the same tracks, and every value comes from the generator in a
 * fixed order: adding or moving one draw changes every track after it. makeLibrary makes count/50
 * artists, then emits tracks in album runs that share one artist and album title, each track with
 * a random source type and optional extras. makeDelta copies some existing tracks with
 * server-style changes and appends new ones from makeLibrary under another seed.
 */
#include "LibraryData.h"

#include <QStringList>

#include <random>

namespace {

// The accented words put non-ASCII text into titles, artists, albums and genres.
const QStringList kWords = {
    QStringLiteral("Love"),   QStringLiteral("Night"), QStringLiteral("Blue"),    QStringLiteral("River"),
    QStringLiteral("Dance"),  QStringLiteral("Heart"), QStringLiteral("Summer"),  QStringLiteral("Fire"),
    QStringLiteral("Dream"),  QStringLiteral("Road"),  QStringLiteral("Light"),   QStringLiteral("Shadow"),
    QStringLiteral("Golden"), QStringLiteral("Rain"),  QStringLiteral("Morning"), QStringLiteral("City"),
    QStringLiteral("Ocean"),  QStringLiteral("Wild"),  QStringLiteral("Silver"),  QStringLiteral("Home"),
    QStringLiteral("Échos"),  QStringLiteral("Sonne"), QStringLiteral("Corazón"), QStringLiteral("Time"),
};

// Both bounds are inclusive and words may repeat; for example, minWords 1 and maxWords 3 gives one
// to three words joined by single spaces.
QString phrase(std::mt19937& rng, int minWords, int maxWords) {
    std::uniform_int_distribution<int> count(minWords, maxWords);
    std::uniform_int_distribution<int> word(0, static_cast<int>(kWords.size()) - 1);
    QString out;
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        if (i) {
            out += QLatin1Char(' ');
        }
        out += kWords[word(rng)];
    }
    return out;
}

// Draws whole seconds uniformly from a fixed range, so the timestamps never carry a sub-second
// part.
Timestamp at(std::mt19937& rng) {
    std::uniform_int_distribution<long long> seconds(1'600'000'000LL, 1'780'000'000LL);
    return Timestamp(std::chrono::seconds(seconds(rng)));
}

} // namespace

std::vector<Track> makeLibrary(int count, unsigned seed) {
    std::mt19937 rng(seed);
    // For example, 100,000 tracks gives 2,000 artists. The floor of 1 matters when count is below
    // 50: count/50 would be 0 and pickArtist's range would become (0, -1).
    const int artistCount = std::max(1, count / 50);
    QStringList artists;
    for (int i = 0; i < artistCount; ++i) {
        // The index suffix keeps artist names distinct even when two phrases come out the same.
        artists << phrase(rng, 1, 3) + QStringLiteral(" %1").arg(i);
    }
    std::uniform_int_distribution<int> pickArtist(0, artistCount - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<long long> duration(90'000, 420'000);

    std::vector<Track> tracks;
    tracks.reserve(static_cast<size_t>(count));
    QString album;
    QString artist;
    int trackNo = 0;
    for (int i = 0; i < count; ++i) {
        // A new album run starts when the previous one is used up and lasts 8 to 15 tracks.
        // Artists are drawn independently, so one artist can get several albums and album titles
        // can repeat.
        if (trackNo == 0) {
            artist = artists[pickArtist(rng)];
            album = phrase(rng, 1, 4);
            trackNo = 8 + percent(rng) % 8;
        }
        --trackNo;
        TrackFields f;
        f.id = QStringLiteral("trk-%1-%2").arg(seed).arg(i);
        f.title = phrase(rng, 1, 5);
        f.artist = artist;
        f.album = album;
        // The condition's draw decides whether there is a genre, about 70% of the time. The second
        // draw, which picks the word, happens only when a genre is set.
        f.genre =
            percent(rng) < 70 ? std::optional<QString>(kWords[percent(rng) % kWords.size()]) : std::nullopt;
        f.durationMs = duration(rng);
        // The size follows the duration: 90,000 ms gives 3,600,000 bytes.
        f.fileSizeBytes = *f.durationMs * 40;
        f.updatedAt = at(rng);
        f.playCount = percent(rng) % 30;
        f.isFavorite = percent(rng) < 10;
        if (percent(rng) < 40) {
            f.lastPlayedAt = at(rng);
        }
        // The draw is split into 0–39 local_import, 40–74 gdrive, 75–89 rivovad and 90–99 dropbox.
        const int source = percent(rng);
        if (source < 40) {
            f.sourceType = QStringLiteral("local_import");
            f.pathOrUri = QStringLiteral("/home/user/Music/%1/%2/%3.mp3").arg(artist, album, f.title);
            f.mimeType = QStringLiteral("audio/mpeg");
        } else if (source < 75) {
            f.sourceType = QStringLiteral("gdrive");
            f.remoteId = QStringLiteral("1AbCdEfGhIjK%1").arg(i);
            f.storageAccountId = QStringLiteral("storage-drive");
            f.mimeType = QStringLiteral("audio/flac");
            // Only gdrive tracks ever get a localPath, about one in ten of them, or roughly 3.5%
            // of the library.
            if (percent(rng) < 10) {
                f.localPath = QStringLiteral("/home/user/.local/share/rizazo/offline/%1.flac").arg(f.id);
            }
        } else if (source < 90) {
            f.sourceType = QStringLiteral("rivovad");
            f.pathOrUri = QStringLiteral("https://api.example.com/storage/rivovad/files/%1").arg(f.id);
            f.mimeType = QStringLiteral("audio/mp4");
        } else {
            f.sourceType = QStringLiteral("dropbox");
            f.pathOrUri = QStringLiteral("/Music/%1/%2.m4a").arg(album, f.title);
            f.mimeType = QStringLiteral("audio/mp4");
        }
        if (percent(rng) < 5) {
            f.mediaKind = QStringLiteral("video");
        }
        if (percent(rng) < 30) {
            f.artworkUrl = QStringLiteral("/home/user/.local/share/rizazo/library/art/%1.jpg").arg(f.id);
        }
        if (percent(rng) < 5) {
            f.lyrics = phrase(rng, 20, 60);
        }
        tracks.emplace_back(std::move(f));
    }
    return tracks;
}

std::vector<Track> makeDelta(const std::vector<Track>& library, int changed, int added, unsigned seed) {
    std::mt19937 rng(seed);
    // On an empty library the range (0, 0) is still valid, and the loop guard below skips every
    // change, so only the added tracks are returned.
    std::uniform_int_distribution<size_t> pick(0, library.empty() ? 0 : library.size() - 1);
    std::vector<Track> delta;
    delta.reserve(static_cast<size_t>(changed + added));
    for (int i = 0; i < changed && !library.empty(); ++i) {
        // Picks are made with replacement, so one track can appear more than once in the delta.
        TrackFields f = library[pick(rng)].fields();
        // The server never sends device-only data.
        f.localPath.reset();
        if (f.sourceType == QLatin1String("local_import")) {
            f.pathOrUri.reset();
        }
        f.playCount += 1;
        f.isFavorite = !f.isFavorite;
        f.updatedAt = nowUtc();
        delta.emplace_back(std::move(f));
    }
    // The shifted seed gives new ids its own prefix; with the defaults, "trk-1007-…" cannot
    // collide with the library's "trk-42-…".
    const std::vector<Track> fresh = makeLibrary(added, seed + 1000);
    delta.insert(delta.end(), fresh.begin(), fresh.end());
    return delta;
}
