#include "playback/VideoPlayer.h"

#include <QDebug>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

// Async requests carry their kind in the top byte of the reply id and a running
// number below it, so a reply can always be traced to what asked for it.
enum class VideoPlayer::Request : std::uint64_t {
    LoadFile = 1,
    Stop,
    Seek,
    SetPause,
    SetHeaders,
    GetDuration,
    SetOutput,
};

namespace {

// Observed properties, one id each. time-pos changes with every frame; the session
// throttles what it passes on.
enum class Prop : std::uint64_t {
    Pause = 1,
    TimePos,
    Duration,
    EofReached,
    SubText,
};

struct ObservedProperty {
    Prop id;
    const char* name;
    mpv_format format;
};

constexpr std::array kProperties{
    ObservedProperty{Prop::Pause, "pause", MPV_FORMAT_FLAG},
    ObservedProperty{Prop::TimePos, "time-pos", MPV_FORMAT_DOUBLE},
    ObservedProperty{Prop::Duration, "duration", MPV_FORMAT_DOUBLE},
    ObservedProperty{Prop::EofReached, "eof-reached", MPV_FORMAT_FLAG},
    ObservedProperty{Prop::SubText, "sub-text", MPV_FORMAT_STRING},
};

// What every video player is made with. The window title and audio stream name are
// the program's; the player shows no controls or messages of its own and does not
// draw subtitles (the full player draws them); no configuration files or scripts
// are read and no external programs run; 64 MiB of demuxed data are buffered ahead.
constexpr std::array<std::pair<const char*, const char*>, 19> kOptions{{
    {"config", "no"},
    {"load-scripts", "no"},
    {"terminal", "no"},
    {"msg-level", "all=error"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"title", "Rizazo Dedod Oruzor"},
    {"audio-client-name", "Rizazo Dedod Oruzor"},
    {"audio-pitch-correction", "yes"},
    {"osd-level", "0"},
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

// Options that exist only in builds with scripting; without it there is nothing to
// switch off.
constexpr std::array<std::pair<const char*, const char*>, 2> kOptionalOptions{{
    {"osc", "no"},
    {"ytdl", "no"},
}};

// The only protocols the demuxer and the stream layer may open, nested ones (an
// HLS playlist's segments, say) included.
constexpr const char* kProtocolAllowList = "udp,rtp,tcp,tls,data,file,http,https,crypto";

std::chrono::microseconds fromSeconds(double seconds) {
    return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1'000'000.0));
}

QString errorString(int code) {
    return QString::fromUtf8(mpv_error_string(code));
}

void wakeup(void* context) {
    // Called on an mpv thread: only hand the work to the player's own thread.
    QMetaObject::invokeMethod(static_cast<QObject*>(context), "drainEvents", Qt::QueuedConnection);
}

void setOption(mpv_handle* mpv, const char* name, const QString& value, bool optional = false) {
    const int rc = mpv_set_option_string(mpv, name, value.toUtf8().constData());
    if (rc < 0 && !(optional && rc == MPV_ERROR_OPTION_NOT_FOUND)) {
        throw std::runtime_error(std::string("video player option ") + name + ": " + mpv_error_string(rc));
    }
}

void setAllowedProtocols(mpv_handle* mpv, const char* option) {
    char key[] = "protocol_whitelist";
    char* keys[] = {key};
    mpv_node value{};
    value.format = MPV_FORMAT_STRING;
    value.u.string = const_cast<char*>(kProtocolAllowList);
    mpv_node_list list{1, &value, keys};
    mpv_node map{};
    map.format = MPV_FORMAT_NODE_MAP;
    map.u.list = &list;
    if (const int rc = mpv_set_option(mpv, option, MPV_FORMAT_NODE, &map); rc < 0) {
        throw std::runtime_error(std::string("video player option ") + option + ": " + mpv_error_string(rc));
    }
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

class VideoPlayer::ReplyAwaiter {
public:
    ReplyAwaiter(VideoPlayer* player, std::uint64_t id, int submitError) : m_player(player), m_id(id) {
        if (submitError < 0) {
            m_reply.error = submitError;
            m_ready = true;
        }
    }
    bool await_ready() const noexcept { return m_ready; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_player->m_pendingReplies.insert(m_id, [this, waiter](const Reply& reply) {
            m_reply = reply;
            waiter.resume();
        });
    }
    Reply await_resume() const { return m_reply; }

private:
    VideoPlayer* m_player;
    std::uint64_t m_id;
    Reply m_reply;
    bool m_ready = false;
};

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

VideoPlayer::VideoPlayer(const Config& config, QObject* parent) : QObject(parent), m_config(config) {
    m_mpv = mpv_create();
    if (!m_mpv) {
        throw std::runtime_error("libmpv could not be created");
    }
    try {
        for (const auto& [name, value] : kOptions) {
            setOption(m_mpv, name, QString::fromUtf8(value));
        }
        for (const auto& [name, value] : kOptionalOptions) {
            setOption(m_mpv, name, QString::fromUtf8(value), true);
        }
        setAllowedProtocols(m_mpv, "demuxer-lavf-o");
        setAllowedProtocols(m_mpv, "stream-lavf-o");
        // Frames go to a surface's renderer only while one exists; until then (and
        // between surfaces) they are decoded and dropped, so that the video keeps
        // playing, sound and all, and the next renderer takes it up at once.
        m_drawsThroughRenderers = m_config.videoOutput == QLatin1String("libmpv");
        setOption(m_mpv, "vo", m_drawsThroughRenderers ? QStringLiteral("null") : m_config.videoOutput);
        if (m_config.audioOutput) {
            setOption(m_mpv, "ao", *m_config.audioOutput);
        }
        if (const int rc = mpv_initialize(m_mpv); rc < 0) {
            throw std::runtime_error(std::string("libmpv could not start: ") + mpv_error_string(rc));
        }
    } catch (...) {
        mpv_terminate_destroy(m_mpv);
        throw;
    }
    mpv_request_log_messages(m_mpv, "error");
    for (const auto& property : kProperties) {
        mpv_observe_property(m_mpv, static_cast<std::uint64_t>(property.id), property.name, property.format);
    }
    mpv_set_wakeup_callback(m_mpv, wakeup, this);
}

VideoPlayer::~VideoPlayer() {
    mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
    // Coroutines still waiting for this player stay suspended: nothing may run on
    // a half-destroyed player.
    m_pendingReplies.clear();
    m_loadWait.reset();
    mpv_terminate_destroy(m_mpv);
}

std::uint64_t VideoPlayer::nextId(Request kind) {
    return (static_cast<std::uint64_t>(kind) << 56) | m_nextRequest++;
}

VideoPlayer::ReplyAwaiter VideoPlayer::command(Request kind, const QStringList& args) {
    const std::uint64_t id = nextId(kind);
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(args.size()));
    std::vector<const char*> argv;
    for (const QString& arg : args) {
        storage.push_back(arg.toUtf8());
        argv.push_back(storage.back().constData());
    }
    argv.push_back(nullptr);
    const int rc = mpv_command_async(m_mpv, id, argv.data());
    return ReplyAwaiter(this, id, rc);
}

VideoPlayer::ReplyAwaiter VideoPlayer::setHeaders(const QMap<QString, QString>& headers) {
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
    const std::uint64_t id = nextId(Request::SetHeaders);
    const int rc = mpv_set_property_async(m_mpv, id, "http-header-fields", MPV_FORMAT_NODE, &node);
    return ReplyAwaiter(this, id, rc);
}

void VideoPlayer::drainEvents() {
    // A handler may end this player's life (a stop awaited by its owner resumes in
    // here); then the loop must not touch it again.
    const QPointer<VideoPlayer> self(this);
    while (self) {
        mpv_event* event = mpv_wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            break;
        }
        handleEvent(*event);
    }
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
    case MPV_EVENT_COMMAND_REPLY:
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        Reply reply;
        reply.error = event.error;
        if (event.event_id == MPV_EVENT_COMMAND_REPLY && event.data) {
            const auto* result = static_cast<const mpv_event_command*>(event.data);
            if (result->result.format == MPV_FORMAT_NODE_MAP) {
                const mpv_node_list* map = result->result.u.list;
                for (int i = 0; i < map->num; ++i) {
                    if (std::string_view(map->keys[i]) == "playlist_entry_id" &&
                        map->values[i].format == MPV_FORMAT_INT64) {
                        reply.playlistEntryId = map->values[i].u.int64;
                    }
                }
            }
        }
        if (event.event_id == MPV_EVENT_GET_PROPERTY_REPLY && event.error >= 0 && event.data) {
            const auto* property = static_cast<const mpv_event_property*>(event.data);
            if (property->format == MPV_FORMAT_DOUBLE && property->data) {
                reply.value = *static_cast<double*>(property->data);
            }
        }
        if (auto callback = m_pendingReplies.take(event.reply_userdata)) {
            callback(reply);
        }
        break;
    }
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
            const std::uint64_t id = nextId(Request::GetDuration);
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
            if (mpv_get_property_async(m_mpv, id, "duration", MPV_FORMAT_DOUBLE) < 0) {
                settle(Reply{});
            } else {
                m_pendingReplies.insert(id, settle);
            }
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
    [[maybe_unused]] ReplyAwaiter headersSet = setHeaders(headers);
    const std::uint64_t pauseId = nextId(Request::SetPause);
    const char* no = "no";
    mpv_set_property_async(m_mpv, pauseId, "pause", MPV_FORMAT_STRING, &no);
    setPlaying(m_loaded, false);

    m_loadWait = LoadWait{std::nullopt, describeLocation(location), {}};
    const std::uint64_t loadId = nextId(Request::LoadFile);
    std::vector<QByteArray> storage;
    std::vector<const char*> argv;
    for (const QString& arg : loadArgs(location)) {
        storage.push_back(arg.toUtf8());
    }
    for (const QByteArray& arg : storage) {
        argv.push_back(arg.constData());
    }
    argv.push_back(nullptr);
    if (const int rc = mpv_command_async(m_mpv, loadId, argv.data()); rc < 0) {
        m_loadWait.reset();
        throw std::runtime_error(QStringLiteral("Could not open %1: %2")
                                     .arg(describeLocation(location), errorString(rc))
                                     .toStdString());
    }
    // The entry id arrives with the reply, before any event of the file itself.
    m_pendingReplies.insert(loadId, [this, generation](const Reply& reply) {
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
    ReplyAwaiter stopped = command(Request::Stop, QStringList(QStringLiteral("stop")));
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
        [[maybe_unused]] ReplyAwaiter sought = command(Request::Seek, seekArgs(Duration(0)));
    }
    const std::uint64_t id = nextId(Request::SetPause);
    const char* no = "no";
    mpv_set_property_async(m_mpv, id, "pause", MPV_FORMAT_STRING, &no);
    // Report the intent at once, as the player's own flag will.
    setPlaying(m_loaded, false);
}

void VideoPlayer::pause() {
    const std::uint64_t id = nextId(Request::SetPause);
    const char* yes = "yes";
    mpv_set_property_async(m_mpv, id, "pause", MPV_FORMAT_STRING, &yes);
    setPlaying(m_loaded, true);
}

QCoro::Task<> VideoPlayer::seek(Duration position) {
    ReplyAwaiter sought = command(Request::Seek, seekArgs(position));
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
        const auto id = static_cast<std::uint64_t>(Prop::EofReached);
        mpv_unobserve_property(m_mpv, id);
        mpv_observe_property(m_mpv, id, "eof-reached", MPV_FORMAT_FLAG);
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
    if (const int rc = mpv_render_context_create(&context, m_mpv, params.data()); rc < 0) {
        throw std::runtime_error("video rendering unavailable: " + errorString(rc).toStdString());
    }
    // Changing the output makes libmpv set up the video again, now through the renderer.
    const std::uint64_t id = nextId(Request::SetOutput);
    const char* output = "libmpv";
    mpv_set_property_async(m_mpv, id, "vo", MPV_FORMAT_STRING, &output);
    return std::unique_ptr<VideoRenderer>(new VideoRenderer(m_mpv, context, std::move(onUpdate)));
}

VideoRenderer::VideoRenderer(mpv_handle* mpv, mpv_render_context* context, std::function<void()> onUpdate)
    : m_mpv(mpv), m_context(context), m_onUpdate(std::move(onUpdate)) {
    mpv_render_context_set_update_callback(m_context, &VideoRenderer::updateCallback, this);
}

VideoRenderer::~VideoRenderer() {
    // Back to dropping frames before the renderer goes: freeing it while libmpv
    // draws through it would switch the video off for good.
    mpv_set_property_string(m_mpv, "vo", "null");
    mpv_render_context_set_update_callback(m_context, nullptr, nullptr);
    mpv_render_context_free(m_context);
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
    mpv_render_context_render(m_context, params.data());
    ++m_frames;
}

void VideoRenderer::reportSwap() {
    mpv_render_context_report_swap(m_context);
}
