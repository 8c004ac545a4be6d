/*
 * Tests for AppConfig's URL helpers. checkedBaseUrl returns an https base unchanged when the
 * release flag is true and also accepts plain http when it is false. joinApiUrl joins a base and a
 * path with exactly one slash, and an absolute value replaces the base. absoluteApiUrl passes
 * absolute URLs through as they are, and isHttpUrl tells web addresses from paths by how the text
 * begins.
 */
#include "core/AppConfig.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

TEST(AppConfig, ReleaseBuildsRefuseAnythingButHttps) {
    EXPECT_EQ(AppConfig::checkedBaseUrl(QStringLiteral("https://api.example.com"), true),
              QStringLiteral("https://api.example.com"));
    // Each rejected value must throw StateError with one fixed message. The values are another
    // scheme, no scheme, an empty string, and an https address with a space in the host and a
    // broken percent escape. The expected text already carries the "Bad state: " prefix that
    // errorText adds.
    for (const char* bad : {"http://api.example.com", "ftp://api.example.com", "api.example.com", "",
                            "https://exa mple.com/%zz"}) {
        try {
            AppConfig::checkedBaseUrl(QString::fromLatin1(bad), true);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const StateError& e) {
            EXPECT_EQ(errorText(e),
                      QStringLiteral("Bad state: Release builds require an HTTPS API_BASE_URL."));
        }
    }
}

TEST(AppConfig, DevelopmentBuildsAcceptPlainHttp) {
    // A false flag means a development build, so an http address with an IP and a port comes back
    // unchanged.
    EXPECT_EQ(AppConfig::checkedBaseUrl(QStringLiteral("http://127.0.0.1:8080"), false),
              QStringLiteral("http://127.0.0.1:8080"));
}

TEST(AppConfig, JoinsPathsWithExactlyOneSlash) {
    struct Case {
        const char* base;
        const char* value;
        const char* expected;
    };
    // The cases cover all four combinations of a trailing slash on the base and a leading slash on
    // the value. A base's own path segment (v1) is kept. An absolute value of either scheme
    // replaces the https base outright, and an empty value yields the base plus one slash.
    const Case cases[] = {
        {"https://api.example.com", "/library/delta", "https://api.example.com/library/delta"},
        {"https://api.example.com", "library/delta", "https://api.example.com/library/delta"},
        {"https://api.example.com/", "/library/delta", "https://api.example.com/library/delta"},
        {"https://api.example.com/", "library/delta", "https://api.example.com/library/delta"},
        {"https://api.example.com/v1/", "files/a.mp3", "https://api.example.com/v1/files/a.mp3"},
        {"https://api.example.com", "https://cdn.example.com/a.mp3", "https://cdn.example.com/a.mp3"},
        {"https://api.example.com", "http://cdn.example.com/a.mp3", "http://cdn.example.com/a.mp3"},
        {"https://api.example.com", "", "https://api.example.com/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppConfig::joinApiUrl(QString::fromLatin1(c.base), QString::fromLatin1(c.value)),
                  QString::fromLatin1(c.expected))
            << c.base << " + " << c.value;
    }
}

TEST(AppConfig, AbsoluteUrlsPassUnchangedWhateverTheBuild) {
    EXPECT_EQ(AppConfig::absoluteApiUrl(QStringLiteral("https://x.example/a")),
              QStringLiteral("https://x.example/a"));
    EXPECT_EQ(AppConfig::absoluteApiUrl(QStringLiteral("http://x.example/a")),
              QStringLiteral("http://x.example/a"));
}

TEST(AppConfig, WebAddressesAreToldFromPaths) {
    const std::pair<const char*, bool> cases[] = {
        {"http://cdn.example.com/a.mp3", true},
        {"https://cdn.example.com/a.mp3", true},
        {"http://", true},
        {"https://", true},
        {"", false},
        {"h", false},
        {"http:/x", false},
        {"httpx://a", false},
        {"home/http://a", false},
        {"file:///music/a.mp3", false},
    };
    for (const auto& [value, http] : cases) {
        EXPECT_EQ(AppConfig::isHttpUrl(QString::fromLatin1(value)), http) << value;
    }
}
