#include "playback/VideoPlayer.h"

#include "playback/MpvClient.h"

#include <QDebug>
#include <QStringList>
#include <QUrl>

#include <mpv/render_gl.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Reply = MpvClient::Reply;
using ReplyAwaiter = MpvClient::ReplyAwaiter;

// What an async request is for; see MpvClient::Kind.
enum class Request : std::uint64_t {
    LoadFile = 1,
    Stop,
    Seek,
    SetPause,
    SetHeaders,
    GetDuration,
    SetOutput,
    SetVolume,
    SetMute,
};

// Observed properties, one id each. time-pos changes with every frame; the session
// throttles what it passes on.
enum class Prop : std::uint64_t {
    Pause = 1,
    TimePos,
    Duration,
    EofReached,
    SubText,
};

using ObservedProperty = MpvClient::Observed<Prop>;

constexpr std::array kProperties{
    ObservedProperty{Prop::Pause, "pause", MPV_FORMAT_FLAG},
    ObservedProperty{Prop::TimePos, "time-pos", MPV_FORMAT_DOUBLE},
    ObservedProperty{Prop::Duration, "duration", MPV_FORMAT_DOUBLE},
    ObservedProperty{Prop::EofReached, "eof-reached", MPV_FORMAT_FLAG},
    ObservedProperty{Prop::SubText, "sub-text", MPV_FORMAT_STRING},
};

// What every video player is made with, on top of MpvClient's hardened baseline.
// The window title and audio stream name are the program's; the player shows no
// messages of its own and does not draw subtitles (the full player draws them);
// 64 MiB of demuxed data are buffered ahead.
constexpr std::array<std::pair<const char*, const char*>, 13> kOptions{{
    {"msg-level", "all=error"},
    {"title", "Rizazo Dedod Oruzor"},
    {"audio-client-name", "Rizazo Dedod Oruzor"},
    {"audio-pitch-correction", "yes"},
    {"mute", "no"},
    {"sub-auto", "no"},
    {"sub-visibility", "no"},
    {"demuxer-max-bytes", "67108864"},
    // The player stays up between files, and a finished video stays on its last
    // frame (paused) so that it can be sought back into.
    {"idle", "yes"},
    {"keep-open", "yes"},
    {"force-window", "no"},
    // Decoding on the processor: no hardware decoder, so none of their OpenGL
    // bridges need probing when a renderer starts.
    {"hwdec", "no"},
    {"gpu-hwdec-interop", "no"},
}};

std::chrono::microseconds fromSeconds(double seconds) {
    return MpvClient::fromSeconds(seconds);
}

QString errorString(int code) {
    return MpvClient::errorText(code);
}

ReplyAwaiter setHeaders(MpvClient& mpv, const QMap<QString, QString>& headers) {
    // A list node, not option text: header values may hold commas.
    std::vector<QByteArray> storage;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        storage.push_back((it.key() + QStringLiteral(": ") + it.value()).toUtf8());
    }
    std::vector<mpv_node> values(storage.size());
    for (std::size_t i = 0; i < storage.size(); ++i) {
        values[i].format = MPV_FORMAT_STRING;
        values[i].u.string = storage[i].data();
    }
    mpv_node_list list{static_cast<int>(values.size()), values.data(), nullptr};
    mpv_node node{};
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;
    return mpv.setProperty(Request::SetHeaders, "http-header-fields", node);
}

// How an error names what could not be opened: a file by its path, a stream by its
// origin only (the rest of a temporary link is as good as a password).
QString describeLocation(const QString& location) {
    const QUrl url(location);
    if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1 && !url.isLocalFile()) {
        return url
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    }
    return location;
}

} // namespace

// Waits for the open that m_loadWait describes to end; resumes with its error, if any.
class VideoPlayer::LoadAwaiter {
public:
    explicit LoadAwaiter(VideoPlayer* player) : m_player(player) {}
    bool await_ready() const noexcept { return !m_player->m_loadWait; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_player->m_loadWait->done = [this, waiter](std::optional<QString> error) {
            m_error = std::move(error);
            waiter.resume();
        };
    }
    std::optional<QString> await_resume() { return std::move(m_error); }

private:
    VideoPlayer* m_player;
    std::optional<QString> m_error;
};

VideoPlayer::VideoPlayer(const Config& config, QObject* parent)
    : QObject(parent), m_config(config), m_mpv(std::make_unique<MpvClient>("video player")) {
    // A throw below leaves the handle to m_mpv, which ends it.
    for (const auto& [name, value] : kOptions) {
        m_mpv->setOption(name, QString::fromUtf8(value));
    }
    // Frames go to a surface's renderer only while one exists; until then (and
    // between surfaces) they are decoded and dropped, so that the video keeps
    // playing, sound and all, and the next renderer takes it up at once.
    m_drawsThroughRenderers = m_config.videoOutput == QLatin1String("libmpv");
    m_mpv->setOption("vo", m_drawsThroughRenderers ? QStringLiteral("null") : m_config.videoOutput);
    if (m_config.audioOutput) {
        m_mpv->setOption("ao", *m_config.audioOutput);
    }
    m_mpv->initialize();
    libmpv::requestLogMessages(m_mpv->handle(), "error");
    m_mpv->observe(kProperties);
    m_mpv->listen([this](const mpv_event& event) { handleEvent(event); });
}

VideoPlayer::~VideoPlayer() {
    // Coroutines still waiting for this player stay suspended: nothing may run on
    // a half-destroyed player. The open's waiter is dropped here, the replies'
    // waiters with the client, before it ends the handle.
    m_loadWait.reset();
    m_mpv.reset();
}

void VideoPlayer::setPlaying(bool loaded, bool paused) {
    const bool before = playing();
    m_loaded = loaded;
    m_paused = paused;
    if (playing() != before) {
        emit playingChanged(playing());
    }
}

void VideoPlayer::finishLoad(std::optional<QString> error) {
    if (auto wait = std::exchange(m_loadWait, std::nullopt); wait && wait->done) {
        wait->done(std::move(error));
    }
}

void VideoPlayer::handleEvent(const mpv_event& event) {
    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        const auto* start = static_cast<const mpv_event_start_file*>(event.data);
        m_currentEntry = start->playlist_entry_id;
        m_eofReached = false;
        m_position = Duration(0);
        m_duration = Duration(0);
        m_subtitleText.clear();
        setPlaying(false, m_paused);
        break;
    }
    case MPV_EVENT_FILE_LOADED: {
        setPlaying(true, m_paused);
        if (m_loadWait && m_loadWait->entryId && m_loadWait->entryId == m_currentEntry) {
            // The open is done once the duration is known; ask for it rather than
            // wait for the property notification, which may come in a later batch.
            const std::uint64_t generation = m_loadGeneration;
            const auto settle = [this, generation](const Reply& reply) {
                if (generation != m_loadGeneration) {
                    return;
                }
                if (reply.value && fromSeconds(*reply.value) != m_duration) {
                    m_duration = fromSeconds(*reply.value);
                    emit durationChanged(m_duration);
                }
                finishLoad(std::nullopt);
            };
            m_mpv->getNumber(Request::GetDuration, "duration").then(settle);
        }
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        if (end->playlist_entry_id == m_currentEntry) {
            setPlaying(false, m_paused);
        }
        if (m_loadWait && m_loadWait->entryId == end->playlist_entry_id) {
            const QString reason = end->reason == MPV_END_FILE_REASON_ERROR
                                       ? errorString(end->error)
                                       : QStringLiteral("nothing was played");
            finishLoad(QStringLiteral("Could not open %1: %2").arg(m_loadWait->what, reason));
        } else if (end->reason == MPV_END_FILE_REASON_ERROR && end->playlist_entry_id == m_currentEntry) {
            emit errorReported(errorString(end->error));
        }
        break;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        // Error lines go to the developer console only: they come late, often repeat
        // what an end of file says, and may quote a whole stream address.
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        qDebug().noquote() << "video player:"
                           << QString::fromUtf8(message->prefix) + QStringLiteral(": ") +
                                  QString::fromUtf8(message->text).trimmed();
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        const bool has = property->format != MPV_FORMAT_NONE && property->data;
        const auto asFlag = [&] { return has && *static_cast<int*>(property->data) != 0; };
        const auto asDuration = [&] {
            return has ? fromSeconds(*static_cast<double*>(property->data)) : Duration(0);
        };
        switch (static_cast<Prop>(event.reply_userdata)) {
        case Prop::Pause:
            setPlaying(m_loaded, asFlag());
            break;
        case Prop::TimePos:
            if (has) {
                m_position = asDuration();
                emit positionChanged(m_position);
            }
            break;
        case Prop::Duration:
            if (const Duration duration = asDuration(); duration != m_duration) {
                m_duration = duration;
                emit durationChanged(m_duration);
            }
            break;
        case Prop::EofReached:
            if (const bool eof = asFlag(); eof != m_eofReached) {
                m_eofReached = eof;
                emit completedChanged(eof);
            }
            break;
        case Prop::SubText: {
            const QString text = has ? QString::fromUtf8(*static_cast<char**>(property->data)) : QString();
            if (text != m_subtitleText) {
                m_subtitleText = text;
                emit subtitleTextChanged(text);
            }
            break;
        }
        }
        break;
    }
    default:
        break;
    }
}

namespace {

// Built outside the coroutines: GCC 12 cannot keep a braced list alive across co_await.
QStringList loadArgs(const QString& location) {
    QStringList args;
    args << QStringLiteral("loadfile") << location << QStringLiteral("replace");
    return args;
}

QStringList seekArgs(std::chrono::microseconds position) {
    QStringList args;
    args << QStringLiteral("seek")
         << QString::number(static_cast<double>(position.count()) / 1'000'000.0, 'f', 6)
         << QStringLiteral("absolute+exact");
    return args;
}

} // namespace

QCoro::Task<> VideoPlayer::open(QString location, QMap<QString, QString> headers) {
    finishLoad(QStringLiteral("Loading interrupted"));
    const std::uint64_t generation = ++m_loadGeneration;

    // Requests run in the order they were sent: headers and the unpaused state are in
    // place when the file starts loading.
    [[maybe_unused]] ReplyAwaiter headersSet = setHeaders(*m_mpv, headers);
    [[maybe_unused]] ReplyAwaiter unpaused =
        m_mpv->setProperty(Request::SetPause, "pause", QStringLiteral("no"));
    setPlaying(m_loaded, false);

    m_loadWait = LoadWait{std::nullopt, describeLocation(location), {}};
    ReplyAwaiter loading = m_mpv->command(Request::LoadFile, loadArgs(location));
    if (const int rc = loading.sendError(); rc < 0) {
        m_loadWait.reset();
        throw std::runtime_error(QStringLiteral("Could not open %1: %2")
                                     .arg(describeLocation(location), errorString(rc))
                                     .toStdString());
    }
    // The entry id arrives with the reply, before any event of the file itself.
    loading.then([this, generation](const Reply& reply) {
        if (generation != m_loadGeneration || !m_loadWait) {
            return;
        }
        if (reply.error < 0) {
            finishLoad(
                QStringLiteral("Could not open %1: %2").arg(m_loadWait->what, errorString(reply.error)));
        } else {
            m_loadWait->entryId = reply.playlistEntryId;
        }
    });
    LoadAwaiter loaded(this);
    const std::optional<QString> error = co_await loaded;
    if (error) {
        throw std::runtime_error(error->toStdString());
    }
    if (generation != m_loadGeneration) {
        throw std::runtime_error("Loading interrupted");
    }
}

QCoro::Task<> VideoPlayer::stop() {
    finishLoad(QStringLiteral("Loading interrupted"));
    ++m_loadGeneration;
    ReplyAwaiter stopped = m_mpv->command(Request::Stop, QStringList(QStringLiteral("stop")));
    const Reply reply = co_await stopped;
    m_position = Duration(0);
    m_duration = Duration(0);
    setPlaying(false, m_paused);
    if (reply.error < 0) {
        throw std::runtime_error("stop failed: " + errorString(reply.error).toStdString());
    }
}

void VideoPlayer::play() {
    if (m_eofReached) {
        // Playing a finished video starts it over.
        [[maybe_unused]] ReplyAwaiter sought = m_mpv->command(Request::Seek, seekArgs(Duration(0)));
    }
    [[maybe_unused]] ReplyAwaiter unpaused =
        m_mpv->setProperty(Request::SetPause, "pause", QStringLiteral("no"));
    // Report the intent at once, as the player's own flag will.
    setPlaying(m_loaded, false);
}

void VideoPlayer::pause() {
    [[maybe_unused]] ReplyAwaiter paused =
        m_mpv->setProperty(Request::SetPause, "pause", QStringLiteral("yes"));
    setPlaying(m_loaded, true);
}

void VideoPlayer::setVolume(int percent, bool muted) {
    [[maybe_unused]] ReplyAwaiter level =
        m_mpv->setProperty(Request::SetVolume, "volume", QString::number(std::clamp(percent, 0, 100)));
    [[maybe_unused]] ReplyAwaiter mute =
        m_mpv->setProperty(Request::SetMute, "mute", muted ? QStringLiteral("yes") : QStringLiteral("no"));
}

QCoro::Task<> VideoPlayer::seek(Duration position) {
    ReplyAwaiter sought = m_mpv->command(Request::Seek, seekArgs(position));
    const Reply reply = co_await sought;
    if (reply.error < 0) {
        throw std::runtime_error("seek failed: " + errorString(reply.error).toStdString());
    }
    m_position = position;
    // A seek leaves the end. Observing eof-reached afresh makes libmpv report its
    // value now: an end reached again before the next report would otherwise look
    // like no change at all, and the completion would go unnoticed.
    if (m_eofReached) {
        m_eofReached = false;
        emit completedChanged(false);
        m_mpv->observeAfresh(Prop::EofReached, "eof-reached", MPV_FORMAT_FLAG);
    }
}

std::unique_ptr<VideoRenderer> VideoPlayer::createRenderer(VideoRenderer::ProcAddress procAddress,
                                                           void* procContext,
                                                           std::function<void()> onUpdate) {
    mpv_opengl_init_params glInit{};
    glInit.get_proc_address = procAddress;
    glInit.get_proc_address_ctx = procContext;
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
    std::array<mpv_render_param, 3> params{{
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    }};
    if (!m_drawsThroughRenderers) {
        throw std::runtime_error("this video player draws no picture");
    }
    mpv_render_context* context = nullptr;
    if (const int rc = libmpv::renderContextCreate(&context, m_mpv->handle(), params.data()); rc < 0) {
        throw std::runtime_error("video rendering unavailable: " + errorString(rc).toStdString());
    }
    // Changing the output makes libmpv set up the video again, now through the renderer.
    [[maybe_unused]] ReplyAwaiter switched =
        m_mpv->setProperty(Request::SetOutput, "vo", QStringLiteral("libmpv"));
    return std::unique_ptr<VideoRenderer>(new VideoRenderer(m_mpv->handle(), context, std::move(onUpdate)));
}

VideoRenderer::VideoRenderer(mpv_handle* mpv, mpv_render_context* context, std::function<void()> onUpdate)
    : m_mpv(mpv), m_context(context), m_onUpdate(std::move(onUpdate)) {
    libmpv::renderContextSetUpdateCallback(m_context, &VideoRenderer::updateCallback, this);
}

VideoRenderer::~VideoRenderer() {
    // Back to dropping frames before the renderer goes: freeing it while libmpv
    // draws through it would switch the video off for good.
    libmpv::setPropertyString(m_mpv, "vo", "null");
    libmpv::renderContextSetUpdateCallback(m_context, nullptr, nullptr);
    libmpv::renderContextFree(m_context);
}

void VideoRenderer::updateCallback(void* self) {
    // On an mpv thread: the function given by the surface only queues a repaint.
    auto* renderer = static_cast<VideoRenderer*>(self);
    if (renderer->m_onUpdate) {
        renderer->m_onUpdate();
    }
}

void VideoRenderer::render(int fbo, int width, int height, bool flipY) {
    mpv_opengl_fbo target{fbo, width, height, 0};
    int flip = flipY ? 1 : 0;
    std::array<mpv_render_param, 3> params{{
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    }};
    libmpv::renderContextRender(m_context, params.data());
    ++m_frames;
}

void VideoRenderer::reportSwap() {
    libmpv::renderContextReportSwap(m_context);
}
