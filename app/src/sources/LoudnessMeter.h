#pragma once

#include "models/Loudness.h"

#include <QString>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <vector>

// The EBU R128 loudness of a file as it decodes: integrated loudness (LUFS) and true
// peak, from libebur128 over the samples libavcodec decodes (the decoders libmpv plays
// the file with). Both libraries are loaded when the first file is measured.
struct LoudnessMeasurement {
    double integratedLufs = 0;
    double truePeak = 0; // linear amplitude, 1.0 = full scale
    double seconds = 0;  // of audio analysed

    // As ReplayGain 2.0 values: the gain to the -18 LUFS reference.
    Loudness toLoudness() const;
};

class LoudnessMeterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace LoudnessMeter {

// Whether the libraries load on this system.
bool available();

// Decodes the whole file. Blocks: for a worker thread. Throws LoudnessMeterError when
// the file cannot be decoded, holds only silence, or `cancel` became true.
LoudnessMeasurement measure(const QString& path, const std::atomic_bool* cancel = nullptr);

// The loudness of an album from its tracks' measurements: their energy averaged over
// their lengths, as one long programme would be measured (without the gate across
// track borders). Nothing for an empty list.
std::optional<double> albumLufs(const std::vector<LoudnessMeasurement>& tracks);

} // namespace LoudnessMeter
