#pragma once

#include <QByteArray>

// A 16-bit PCM WAV file holding a quiet sine tone: real media for import, upload and
// playback tests.
QByteArray makeWav(int sampleRate, int channels, int frames, double frequencyHz = 440.0);
