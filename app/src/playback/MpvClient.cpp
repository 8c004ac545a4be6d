#include "playback/MpvClient.h"

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>

#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

void wakeup(void* context) {
    // Called on an mpv thread: only hand the work to the client's own thread.
    QMetaObject::invokeMethod(static_cast<QObject*>(context), "drainEvents", Qt::QueuedConnection);
}

// What every player of the program is made with, whatever it plays: no
// configuration files, scripts, profiles or key bindings of the user's mpv, nothing
// that runs external programs (youtube-dl), no on-screen controller or console, no
// terminal. Streams come from addresses that reach us from the network (cloud
// links, library records), so the demuxer and the stream layer may open only the
// protocols named here, nested ones (an HLS playlist's segments, say) included.
constexpr std::array<std::pair<const char*, const char*>, 6> kBaseline{{
    {"config", "no"},
    {"load-scripts", "no"},
    {"terminal", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"osd-level", "0"},
}};

// Options that exist only in builds with the feature; without it there is nothing
// to switch off.
constexpr std::array<std::pair<const char*, const char*>, 5> kOptionalBaseline{{
    {"ytdl", "no"},
    {"osc", "no"},
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
}};

constexpr const char* kProtocolAllowList = "udp,rtp,tcp,tls,data,file,http,https,crypto";

} // namespace

const char* MpvClient::protocolAllowList() {
    return kProtocolAllowList;
}

MpvClient::MpvClient(std::string label) : m_label(std::move(label)) {
    if (const std::string& failure = libmpv::load(); !failure.empty()) {
        throw std::runtime_error(failure);
    }
    m_mpv = libmpv::create();
    if (!m_mpv) {
        throw std::runtime_error("libmpv could not be created");
    }
    try {
        for (const auto& [name, value] : kBaseline) {
            setOption(name, QString::fromUtf8(value));
        }
        for (const auto& [name, value] : kOptionalBaseline) {
            setOption(name, QString::fromUtf8(value), true);
        }
        for (const char* option : {"demuxer-lavf-o", "stream-lavf-o"}) {
            char key[] = "protocol_whitelist";
            char* keys[] = {key};
            mpv_node value{};
            value.format = MPV_FORMAT_STRING;
            value.u.string = const_cast<char*>(kProtocolAllowList);
            mpv_node_list list{1, &value, keys};
            mpv_node map{};
            map.format = MPV_FORMAT_NODE_MAP;
            map.u.list = &list;
            setOption(option, map);
        }
    } catch (...) {
        // The destructor does not run for a constructor that throws.
        libmpv::terminateDestroy(m_mpv);
        throw;
    }
}

MpvClient::~MpvClient() {
    libmpv::setWakeupCallback(m_mpv, nullptr, nullptr);
    m_pendingReplies.clear();
    libmpv::terminateDestroy(m_mpv);
}

int MpvClient::trySetOption(const char* name, const QString& value) {
    return libmpv::setOptionString(m_mpv, name, value.toUtf8().constData());
}

void MpvClient::setOption(const char* name, const QString& value, bool optional) {
    const int rc = trySetOption(name, value);
    if (rc < 0 && !(optional && rc == MPV_ERROR_OPTION_NOT_FOUND)) {
        throw std::runtime_error(m_label + " option " + name + ": " + libmpv::errorString(rc));
    }
}

void MpvClient::setOption(const char* name, mpv_node& value) {
    if (const int rc = libmpv::setOption(m_mpv, name, MPV_FORMAT_NODE, &value); rc < 0) {
        throw std::runtime_error(m_label + " option " + name + ": " + libmpv::errorString(rc));
    }
}

void MpvClient::initialize() {
    if (const int rc = libmpv::initialize(m_mpv); rc < 0) {
        throw std::runtime_error(std::string("libmpv could not start: ") + libmpv::errorString(rc));
    }
}

void MpvClient::observeAfresh(Kind id, const char* name, mpv_format format) {
    libmpv::unobserveProperty(m_mpv, id.value);
    libmpv::observeProperty(m_mpv, id.value, name, format);
}

void MpvClient::listen(std::function<void(const mpv_event&)> onEvent, std::function<void()> drained) {
    m_onEvent = std::move(onEvent);
    m_drained = std::move(drained);
    libmpv::setWakeupCallback(m_mpv, wakeup, this);
}

MpvClient::ReplyAwaiter MpvClient::command(Kind kind, const QStringList& args) {
    const std::uint64_t id = nextId(kind);
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(args.size()));
    std::vector<const char*> argv;
    for (const QString& arg : args) {
        storage.push_back(arg.toUtf8());
        argv.push_back(storage.back().constData());
    }
    argv.push_back(nullptr);
    const int rc = libmpv::commandAsync(m_mpv, id, argv.data());
    return ReplyAwaiter(this, id, rc);
}

MpvClient::ReplyAwaiter MpvClient::setProperty(Kind kind, const char* name, const QString& value) {
    const std::uint64_t id = nextId(kind);
    QByteArray data = value.toUtf8();
    char* text = data.data();
    const int rc = libmpv::setPropertyAsync(m_mpv, id, name, MPV_FORMAT_STRING, &text);
    return ReplyAwaiter(this, id, rc);
}

MpvClient::ReplyAwaiter MpvClient::setProperty(Kind kind, const char* name, mpv_node& value) {
    const std::uint64_t id = nextId(kind);
    const int rc = libmpv::setPropertyAsync(m_mpv, id, name, MPV_FORMAT_NODE, &value);
    return ReplyAwaiter(this, id, rc);
}

MpvClient::ReplyAwaiter MpvClient::getNumber(Kind kind, const char* name) {
    const std::uint64_t id = nextId(kind);
    const int rc = libmpv::getPropertyAsync(m_mpv, id, name, MPV_FORMAT_DOUBLE);
    return ReplyAwaiter(this, id, rc);
}

void MpvClient::drainEvents() {
    // A handler may end the player's life, and this client's with it (a stop
    // awaited by the player's owner resumes in here); then the loop must not
    // touch either again.
    const QPointer<MpvClient> self(this);
    while (self) {
        mpv_event* event = libmpv::waitEvent(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            break;
        }
        switch (event->event_id) {
        case MPV_EVENT_COMMAND_REPLY:
        case MPV_EVENT_SET_PROPERTY_REPLY:
        case MPV_EVENT_GET_PROPERTY_REPLY:
            deliverReply(*event);
            break;
        default:
            if (m_onEvent) {
                m_onEvent(*event);
            }
            break;
        }
    }
    if (self && m_drained) {
        m_drained();
    }
}

void MpvClient::deliverReply(const mpv_event& event) {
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
    // Taken out first: the handler may resume a coroutine that sends the next request.
    if (auto handler = m_pendingReplies.take(event.reply_userdata)) {
        handler(reply);
    }
}
