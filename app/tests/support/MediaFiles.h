#pragma once

#include <QByteArray>
#include <QStringList>

// A 16-bit PCM WAV file holding a quiet sine tone: real media for import, upload and
// playback tests.
QByteArray makeWav(int sampleRate, int channels, int frames, double frequencyHz = 440.0);

class QString;

// A video that ffmpeg makes at `path` (its extension picks the container): the picture
// of the lavfi filter graph `picture` (e.g. "testsrc=size=160x120:rate=25") with a sine tone,
// `seconds` long. Throws with ffmpeg's complaint when it cannot be made.
QString makeVideo(const QString& path, const QString& picture, double seconds);

// An MP3 that ffmpeg encodes at `path` from the WAV at `wav` (libmp3lame, 128 kbit/s,
// with the LAME/Xing header that records the encoder delay and padding). Throws with
// ffmpeg's complaint when it cannot be made.
QString makeMp3(const QString& path, const QString& wav);

// A text file (a subtitle sidecar) at `path` holding `body` as it stands.
QString writeText(const QString& path, const QByteArray& body);

// Audio that ffmpeg makes at `path` from the lavfi source `source` (e.g.
// "sine=frequency=1000:sample_rate=48000:duration=2"), with the audio filters `filters`
// (empty: none) and the output arguments `output` (codec, tags), which pick the format.
// Throws with ffmpeg's complaint when it cannot be made.
QString makeAudio(const QString& path, const QString& source, const QString& filters,
                  const QStringList& output);

// A still picture (a JPEG, say, by its extension) that ffmpeg makes at `path` from the
// lavfi source `picture` (e.g. "testsrc=size=300x300"), with the output arguments `output`.
QString makePicture(const QString& path, const QString& picture, const QStringList& output = {});

// Output arguments for makeAudio: the picture at `cover` embedded as the cover (an
// attached picture stream copied as it is). Only with no audio filters.
QStringList withCover(const QString& cover);

// Output arguments for makeAudio: each "KEY=VALUE" of `tags` written as metadata.
QStringList withTags(const QStringList& tags);

// The loudness of a file as ffmpeg's own EBU R128 meter (the ebur128 filter) reports
// it: the reference the program's measurement is checked against.
struct ReferenceLoudness {
    double integratedLufs = 0;
    double truePeak = 0; // linear amplitude, 1.0 = full scale
};
ReferenceLoudness ffmpegLoudness(const QString& path);
