// The hardened baseline that every libmpv player of the program starts from.
#include "playback/MpvClient.h"
#include "playback/LibMpv.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// An option's value as libmpv reports it, or none when this build lacks the option.
std::optional<QString> option(MpvClient& client, const char* name) {
    char* value = libmpv::getPropertyString(client.handle(), (std::string("options/") + name).c_str());
    if (!value) {
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(value);
    libmpv::free(value);
    return text;
}

} // namespace

TEST(MpvClient, EveryPlayerStartsFromTheHardenedBaseline) {
    MpvClient client("test");
    client.initialize();
    const std::vector<std::pair<const char*, const char*>> required{
        {"config", "no"},   {"load-scripts", "no"}, {"terminal", "no"}, {"input-default-bindings", "no"},
        {"osd-level", "0"},
    };
    for (const auto& [name, value] : required) {
        EXPECT_EQ(option(client, name), QString::fromLatin1(value)) << name;
    }
    // Switched off where this libmpv has them at all.
    for (const char* name : {"ytdl", "osc", "load-stats-overlay", "load-osd-console"}) {
        const std::optional<QString> value = option(client, name);
        EXPECT_TRUE(!value || *value == QStringLiteral("no")) << name << ": " << value->toStdString();
    }
    const QString allowList = QString::fromLatin1(MpvClient::protocolAllowList());
    EXPECT_EQ(allowList, QStringLiteral("udp,rtp,tcp,tls,data,file,http,https,crypto"));
    for (const char* name : {"demuxer-lavf-o", "stream-lavf-o"}) {
        EXPECT_EQ(option(client, name), QStringLiteral("protocol_whitelist=") + allowList) << name;
    }
}

// libmpv is opened while the program runs; what it cannot use is named, not crashed on.
TEST(MpvClient, OnlyAUsableLibmpvIsTaken) {
    struct Case {
        const char* file;
        const char* expected; // in the reason; empty: usable
    };
    const std::vector<Case> cases{
        {"libmpv.so.2", ""},
        {"libmpv-absent.so.9", "libmpv-absent.so.9 could not be loaded: "},
        // A library that exists but is not libmpv.
        {"libm.so.6", "libm.so.6 is not usable: it lacks mpv_client_api_version"},
    };
    for (const Case& c : cases) {
        const std::string reason = libmpv::probe(c.file);
        if (std::string_view(c.expected).empty()) {
            EXPECT_EQ(reason, "") << c.file;
        } else {
            EXPECT_NE(reason.find(c.expected), std::string::npos) << c.file << ": " << reason;
        }
    }
    EXPECT_EQ(libmpv::load(), "") << "the library the program was built against";
}
