#pragma once

#include <QByteArray>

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
