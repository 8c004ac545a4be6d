// Measuring a file's loudness. libavformat, libavcodec and libebur128 are opened with
// the first measurement rather than linked, like libavformat for video lengths: the
// program starts without them and runs on without levelling where one is missing.
#include "sources/LoudnessMeter.h"

#include "platform/SharedLibrary.h"
#include "sources/LibAvFormat.h"

#include <QDebug>
#include <QFile>

extern "C" {
#include <ebur128.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <memory>

namespace {

struct Libraries {
    // The codec library's file name carries the major version of the headers this file is built
    // against, so the loaded library agrees with the struct fields read directly below, such as a
    // frame's channel layout and a stream's codec parameters.
    Libraries()
        : format(libAvFormat()), codec("libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)),
          meter("libebur128.so.1") {
        codec.keep();
        meter.keep();
        codec.resolve(findDecoder, "avcodec_find_decoder");
        codec.resolve(allocContext, "avcodec_alloc_context3");
        codec.resolve(parametersToContext, "avcodec_parameters_to_context");
        codec.resolve(open, "avcodec_open2");
        codec.resolve(sendPacket, "avcodec_send_packet");
        codec.resolve(receiveFrame, "avcodec_receive_frame");
        codec.resolve(freeContext, "avcodec_free_context");
        codec.resolve(packetAlloc, "av_packet_alloc");
        codec.resolve(packetFree, "av_packet_free");
        codec.resolve(packetUnref, "av_packet_unref");
        codec.resolve(frameAlloc, "av_frame_alloc");
        codec.resolve(frameFree, "av_frame_free");
        meter.resolve(init, "ebur128_init");
        meter.resolve(destroy, "ebur128_destroy");
        meter.resolve(addFrames, "ebur128_add_frames_float");
        meter.resolve(loudnessGlobal, "ebur128_loudness_global");
        meter.resolve(truePeakOf, "ebur128_true_peak");
        // These warnings are only reported; whether measuring is possible is decided by usable(),
        // not by this loop.
        for (const SharedLibrary* library : {&codec, &meter}) {
            if (!library->usable()) {
                qWarning().noquote() << "loudness is not measured:"
                                     << QString::fromStdString(library->error());
            }
        }
    }
    // All three libraries are required: if any one of them is missing, no file is measured at all.
    bool usable() const { return format && codec.usable() && meter.usable(); }

    // Null when libavformat could not be loaded, which usable() checks.
    const LibAvFormat* format;
    SharedLibrary codec;
    SharedLibrary meter;
    // Each pointer takes the exact type of the function declared in the headers, so every call
    // through it is checked against the real signature.
    decltype(&avcodec_find_decoder) findDecoder = nullptr;
    decltype(&avcodec_alloc_context3) allocContext = nullptr;
    decltype(&avcodec_parameters_to_context) parametersToContext = nullptr;
    decltype(&avcodec_open2) open = nullptr;
    decltype(&avcodec_send_packet) sendPacket = nullptr;
    decltype(&avcodec_receive_frame) receiveFrame = nullptr;
    decltype(&avcodec_free_context) freeContext = nullptr;
    decltype(&av_packet_alloc) packetAlloc = nullptr;
    decltype(&av_packet_free) packetFree = nullptr;
    decltype(&av_packet_unref) packetUnref = nullptr;
    decltype(&av_frame_alloc) frameAlloc = nullptr;
    decltype(&av_frame_free) frameFree = nullptr;
    decltype(&ebur128_init) init = nullptr;
    decltype(&ebur128_destroy) destroy = nullptr;
    decltype(&ebur128_add_frames_float) addFrames = nullptr;
    decltype(&ebur128_loudness_global) loudnessGlobal = nullptr;
    decltype(&ebur128_true_peak) truePeakOf = nullptr;
};

// The function-local static is built on the first call and shared by every later one, so a failed
// load is not tried again in this run; callers get null unless all three libraries are usable.
const Libraries* libraries() {
    static const Libraries loaded;
    return loaded.usable() ? &loaded : nullptr;
}

// Everything a measurement holds, released however it ends.
struct Session {
    // Holds a reference to the libraries, which must outlive the session; libraries() returns the
    // shared static that lives to the end of the program.
    explicit Session(const Libraries& lib) : av(lib) {}
    // Because fail() throws, this destructor is the one place that cleans up, on success and on
    // every failure path alike; resources are released in the reverse of the order in which
    // measure() acquires them.
    ~Session() {
        if (state) {
            av.destroy(&state);
        }
        if (frame) {
            av.frameFree(&frame);
        }
        if (packet) {
            av.packetFree(&packet);
        }
        if (decoder) {
            av.freeContext(&decoder);
        }
        if (input) {
            av.format->closeInput(&input);
        }
    }
    const Libraries& av;
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ebur128_state* state = nullptr;
    // This buffer is reused from frame to frame, and frames counts samples per channel that were
    // fed to the meter, which is what the duration is computed from.
    std::vector<float> interleaved;
    long long frames = 0;
};

// Every error leaves the module this way, with a message of the form "cannot measure <path>:
// <why>".
[[noreturn]] void fail(const QString& path, const char* why) {
    throw LoudnessMeterError(
        QStringLiteral("cannot measure %1: %2").arg(path, QLatin1String(why)).toStdString());
}

// One decoded frame as interleaved floats, whatever sample format the decoder gives.
bool interleave(const AVFrame& frame, int channels, std::vector<float>& out) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int n = frame.nb_samples;
    out.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(channels));
    const auto sample = [&](int i, int c) -> float {
        // Planar formats keep each channel in its own plane, so plane c is read at index i; packed
        // formats put channels side by side in plane 0, so a stereo sample i=3 on channel c=1 is
        // read at index 7.
        const bool planar = format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_S16P ||
                            format == AV_SAMPLE_FMT_S32P || format == AV_SAMPLE_FMT_DBLP ||
                            format == AV_SAMPLE_FMT_U8P;
        const uint8_t* base = planar ? frame.extended_data[c] : frame.extended_data[0];
        const int index = planar ? i : i * channels + c;
        switch (format) {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            return reinterpret_cast<const float*>(base)[index];
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            return static_cast<float>(reinterpret_cast<const double*>(base)[index]);
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
            // Integer samples are scaled to the range -1..1: a 16-bit value of 16384 becomes 0.5,
            // and unsigned 8-bit is centred on 128, so 0 maps to -1 and 255 to about 0.992.
            return static_cast<float>(reinterpret_cast<const int16_t*>(base)[index]) / 32768.0f;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S32P:
            return static_cast<float>(static_cast<double>(reinterpret_cast<const int32_t*>(base)[index]) /
                                      2147483648.0);
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_U8P:
            return (static_cast<float>(base[index]) - 128.0f) / 128.0f;
        default:
            return 0.0f;
        }
    };
    // Formats not listed here are rejected before anything is written, so the caller fails instead
    // of feeding the meter silence from the default branch.
    switch (format) {
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        break;
    default:
        return false;
    }
    // Packed float is already in the layout the meter expects, so the n×channels values are copied
    // in a single pass.
    if (format == AV_SAMPLE_FMT_FLT) {
        const auto* src = reinterpret_cast<const float*>(frame.extended_data[0]);
        std::copy(src, src + out.size(), out.begin());
        return true;
    }
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            out[static_cast<std::size_t>(i) * static_cast<std::size_t>(channels) +
                static_cast<std::size_t>(c)] = sample(i, c);
        }
    }
    return true;
}

// Drains every frame the decoder has ready; EAGAIN means it needs another packet and EOF follows
// the final flush. Each frame is checked against the channel count the meter was initialised with.
void feed(Session& s, const QString& path, int channels) {
    const Libraries& av = s.av;
    while (true) {
        const int received = av.receiveFrame(s.decoder, s.frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return;
        }
        if (received < 0) {
            fail(path, "the audio does not decode");
        }
        if (s.frame->ch_layout.nb_channels != channels) {
            fail(path, "the channel count changes inside the file");
        }
        if (!interleave(*s.frame, channels, s.interleaved)) {
            fail(path, "the decoder gives an unknown sample format");
        }
        if (av.addFrames(s.state, s.interleaved.data(), static_cast<std::size_t>(s.frame->nb_samples)) !=
            EBUR128_SUCCESS) {
            fail(path, "the meter refused the samples");
        }
        s.frames += s.frame->nb_samples;
    }
}

} // namespace

// The gain brings the track to -18 LUFS: for example, -23.456 LUFS gives +5.456, which is stored
// as 5.46 dB. The peak is rounded up, so 0.9876541 becomes 0.987655 and is never stored below the
// measured value.
Loudness LoudnessMeasurement::toLoudness() const {
    Loudness l;
    l.source = Loudness::Source::Measured;
    // Hundredths of a dB and millionths of full scale: finer than anyone hears, and the
    // record stays short on the wire.
    l.trackGainDb = Loudness::checkedGain(std::round((-18.0 - integratedLufs) * 100.0) / 100.0);
    l.trackPeak = Loudness::checkedPeak(std::ceil(truePeak * 1e6) / 1e6);
    return l;
}

namespace LoudnessMeter {

bool available() {
    return libraries() != nullptr;
}

// The cancel flag is polled once per packet read; a relaxed load is enough because only the flag
// itself is read.
LoudnessMeasurement measure(const QString& path, const std::atomic_bool* cancel) {
    const Libraries* av = libraries();
    if (!av) {
        fail(path, "the decoding or measuring library is missing");
    }
    if (path.isEmpty() || !QFile::exists(path)) {
        fail(path, "no such file");
    }
    Session s(*av);
    const int opened = av->format->openFile(&s.input, path);
    if (opened < 0 || !s.input) {
        fail(path, "not a media file");
    }
    if (av->format->findStreamInfo(s.input, nullptr) < 0) {
        fail(path, "its streams cannot be read");
    }
    // Only the one audio stream that libavformat picks is decoded; packets from every other stream
    // are dropped in the read loop.
    const int stream = av->format->findBestStream(s.input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) {
        fail(path, "no audio stream");
    }
    const AVCodecParameters* parameters = s.input->streams[stream]->codecpar;
    const AVCodec* codec = av->findDecoder(parameters->codec_id);
    if (!codec) {
        fail(path, "no decoder for its audio");
    }
    s.decoder = av->allocContext(codec);
    if (!s.decoder || av->parametersToContext(s.decoder, parameters) < 0 ||
        av->open(s.decoder, codec, nullptr) < 0) {
        fail(path, "the decoder does not open");
    }
    const int channels = s.decoder->ch_layout.nb_channels;
    const int rate = s.decoder->sample_rate;
    // The channel count and sample rate are bounded to 1–64 channels and 1 kHz–768 kHz before they
    // are handed to the meter.
    if (channels < 1 || channels > 64 || rate < 1000 || rate > 768000) {
        fail(path, "an unusable channel count or sample rate");
    }
    // The meter is asked for integrated loudness and per-channel true peak; these are the two
    // values read once decoding is finished.
    s.state = av->init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                       EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    s.packet = av->packetAlloc();
    s.frame = av->frameAlloc();
    if (!s.state || !s.packet || !s.frame) {
        fail(path, "out of memory");
    }
    // Reading stops at the end of the file or at the first read error; each packet is unreferenced
    // so the next read can reuse it.
    while (av->format->readFrame(s.input, s.packet) >= 0) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            av->packetUnref(s.packet);
            fail(path, "cancelled");
        }
        if (s.packet->stream_index == stream) {
            // A damaged packet is skipped, as a player would.
            if (av->sendPacket(s.decoder, s.packet) >= 0) {
                feed(s, path, channels);
            }
        }
        av->packetUnref(s.packet);
    }
    // A null packet puts the decoder into draining mode, so the following feed() collects the
    // frames it still holds until EOF.
    av->sendPacket(s.decoder, nullptr);
    feed(s, path, channels);

    LoudnessMeasurement m;
    // The duration is sample frames divided by the rate, for example 441000 frames at 44100 Hz
    // gives 10 s.
    m.seconds = static_cast<double>(s.frames) / rate;
    // -70 LUFS is the absolute gate of the loudness measure; a file that is all silence, or nearly
    // so, yields no usable value and is reported as an error.
    if (av->loudnessGlobal(s.state, &m.integratedLufs) != EBUR128_SUCCESS ||
        !std::isfinite(m.integratedLufs) || m.integratedLufs < -70.0) {
        fail(path, "no audio above the silence gate");
    }
    // The loudest channel's true peak is kept; channels whose query fails are skipped.
    for (int c = 0; c < channels; ++c) {
        double peak = 0;
        if (av->truePeakOf(s.state, static_cast<unsigned>(c), &peak) == EBUR128_SUCCESS) {
            m.truePeak = std::max(m.truePeak, peak);
        }
    }
    return m;
}

// Loudness is averaged as energy weighted by duration: tracks of 100 s at -20 and 100 s at -10
// give energies of 1 and 10, so 11 / 200 = 0.055, or about -12.6 LUFS. Tracks with no length or
// non-finite loudness are ignored, and if none remain the result is nullopt.
std::optional<double> albumLufs(const std::vector<LoudnessMeasurement>& tracks) {
    double energy = 0;
    double seconds = 0;
    for (const LoudnessMeasurement& t : tracks) {
        if (t.seconds > 0 && std::isfinite(t.integratedLufs)) {
            energy += t.seconds * std::pow(10.0, t.integratedLufs / 10.0);
            seconds += t.seconds;
        }
    }
    if (seconds <= 0 || energy <= 0) {
        return std::nullopt;
    }
    return 10.0 * std::log10(energy / seconds);
}

} // namespace LoudnessMeter
