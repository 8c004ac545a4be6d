// The hardened baseline that every libmpv player of the program starts from.
#include "playback/MpvClient.h"

#include <gtest/gtest.h>

#include <mpv/client.h>

namespace {

// An option's value as libmpv reports it, or none when this build lacks the option.
std::optional<QString> option(MpvClient& client, const char* name) {
    char* value = mpv_get_property_string(client.handle(), (std::string("options/") + name).c_str());
    if (!value) {
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(value);
    mpv_free(value);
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
