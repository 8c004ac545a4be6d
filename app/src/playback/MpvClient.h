#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "playback/LibMpv.h"

#include <array>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

// One libmpv handle and the plumbing every player on it needs: the handle's life,
// options, the hand-over of its events to the Qt thread, and async requests whose
// replies a coroutine awaits. What the events mean stays with the player.
//
// Only the players' own sources include this: it brings in libmpv's header.
class MpvClient final : public QObject {
    Q_OBJECT
public:
    // What a request is for, as the player's own enumeration names it. It travels
    // in the top byte of the reply id, a running number below it, so a reply can
    // always be traced to what asked for it.
    struct Kind {
        template <typename Enum>
        requires std::is_enum_v<Enum>
        constexpr Kind(Enum kind) : value(static_cast<std::uint64_t>(kind)) {}
        std::uint64_t value;
    };

    // An observed property: its id in change events, its name and its format.
    template <typename Id> struct Observed {
        Id id;
        const char* name;
        mpv_format format;
    };

    // An async reply: its error (negative), and what the requests here read from it.
    struct Reply {
        int error = 0;
        std::optional<std::int64_t> playlistEntryId; // loadfile
        std::optional<double> value;                 // a property read as a number
    };
    using ReplyHandler = std::function<void(const Reply&)>;
    class ReplyAwaiter;

    // `label` names the player in option errors ("<label> option <name>: ...").
    // The handle starts with the program's hardened baseline (no user configuration,
    // scripts or external programs; a protocol allow-list); players add their own
    // options on top. Throws when libmpv cannot make a handle.
    explicit MpvClient(std::string label);
    // The protocols that the baseline lets the demuxer and stream layer open.
    static const char* protocolAllowList();
    // No reply handler runs after this, and coroutines still waiting on one stay
    // suspended: nothing may run on a player that is being destroyed.
    ~MpvClient() override;

    mpv_handle* handle() const { return m_mpv; }

    // Options, before initialize(). trySetOption only reports libmpv's answer;
    // setOption throws on refusal, and an optional one may also be unknown to
    // this libmpv build.
    int trySetOption(const char* name, const QString& value);
    void setOption(const char* name, const QString& value, bool optional = false);
    void setOption(const char* name, mpv_node& value);
    // Throws with libmpv's reason when it cannot start.
    void initialize();

    template <typename Id, std::size_t N> void observe(const std::array<Observed<Id>, N>& properties) {
        for (const auto& property : properties) {
            libmpv::observeProperty(m_mpv, Kind(property.id).value, property.name, property.format);
        }
    }
    // Makes libmpv report the property's value now, even when it has not changed
    // since its last report.
    void observeAfresh(Kind id, const char* name, mpv_format format);

    // From now on events other than replies go to `onEvent`, on this object's thread;
    // `drained` runs after each batch. Replies go to whoever awaits them.
    void listen(std::function<void(const mpv_event&)> onEvent, std::function<void()> drained = {});

    ReplyAwaiter command(Kind kind, const QStringList& args);
    ReplyAwaiter setProperty(Kind kind, const char* name, const QString& value);
    ReplyAwaiter setProperty(Kind kind, const char* name, mpv_node& value);
    // Reads the property as a number (Reply::value).
    ReplyAwaiter getNumber(Kind kind, const char* name);

    static QString errorText(int code) { return QString::fromUtf8(libmpv::errorString(code)); }
    static std::chrono::microseconds fromSeconds(double seconds) {
        return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1'000'000.0));
    }

private:
    std::uint64_t nextId(Kind kind) { return (kind.value << 56) | m_nextRequest++; }
    Q_INVOKABLE void drainEvents();
    void deliverReply(const mpv_event& event);

    std::string m_label;
    mpv_handle* m_mpv = nullptr;
    std::uint64_t m_nextRequest = 1;
    QHash<std::uint64_t, ReplyHandler> m_pendingReplies;
    std::function<void(const mpv_event&)> m_onEvent;
    std::function<void()> m_drained;
};

// The reply to one request, awaited by a coroutine or handed to a function. A
// request libmpv refused to take is ready at once, with that error. Left alone,
// the reply is dropped.
class MpvClient::ReplyAwaiter {
public:
    ReplyAwaiter(MpvClient* client, std::uint64_t id, int sendError) : m_client(client), m_id(id) {
        if (sendError < 0) {
            m_reply.error = sendError;
            m_ready = true;
        }
    }
    bool await_ready() const noexcept { return m_ready; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_client->m_pendingReplies.insert(m_id, [this, waiter](const Reply& reply) {
            m_reply = reply;
            waiter.resume();
        });
    }
    Reply await_resume() const { return m_reply; }

    // The error libmpv refused the request with, or 0 when it took it.
    int sendError() const { return m_ready ? m_reply.error : 0; }
    // Hands the reply to `handler` instead: at once when the request was refused.
    void then(ReplyHandler handler) {
        if (m_ready) {
            handler(m_reply);
        } else {
            m_client->m_pendingReplies.insert(m_id, std::move(handler));
        }
    }

private:
    MpvClient* m_client;
    std::uint64_t m_id;
    Reply m_reply;
    bool m_ready = false;
};
