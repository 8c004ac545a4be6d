// Renewals that several callers need at once, and renewals that outlive the session
// they were started for (a sign-out or a disconnect while the provider answers).

#include "auth/AuthorizedClient.h"
#include "auth/OAuthSession.h"

#include "RenewalFixture.h"
#include "support/AsyncTest.h"
#include "support/QtPrinters.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Starts a task now and keeps its outcome for the test to look at.
template <typename T> struct Started {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T> std::shared_ptr<Started<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Started<T>>();
    auto run = [](QCoro::Task<T> inner, std::shared_ptr<Started<T>> into) -> QCoro::Task<> {
        try {
            into->value.emplace(co_await std::move(inner));
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
    };
    [[maybe_unused]] auto running = run(std::move(task), out);
    return out;
}

// `n` callers that want a token at the same moment.
template <typename Session>
std::vector<std::shared_ptr<Started<QString>>> askAtOnce(Session& session, int n) {
    std::vector<std::shared_ptr<Started<QString>>> callers;
    for (int i = 0; i < n; ++i) {
        callers.push_back(start(session.freshAccessToken()));
    }
    return callers;
}

bool allDone(const std::vector<std::shared_ptr<Started<QString>>>& callers) {
    return std::all_of(callers.begin(), callers.end(), [](const auto& c) { return c->done; });
}

} // namespace

TEST(TokenRenewal, ARenewalAnsweredAfterTheSessionEndedBringsNothingBack) {
    struct Case {
        const char* name;
        std::function<void(OAuthSession&)> meanwhile;
        std::optional<QString> accessAfter;
        std::optional<QString> refreshAfter;
    };
    const std::vector<Case> cases{
        {"signed out", [](OAuthSession& s) { s.clear(); }, std::nullopt, std::nullopt},
        {"signed in anew",
         [](OAuthSession& s) {
             s.clear();
             s.accept(TokenGrant{QStringLiteral("fresh-sign-in"), QStringLiteral("rt-other"), std::nullopt,
                                 std::nullopt});
         },
         QStringLiteral("fresh-sign-in"), QStringLiteral("rt-other")},
    };
    for (const Case& c : cases) {
        Renewals r;
        r.holdRefreshes();
        auto renewal = start(r.session.renew());
        ASSERT_TRUE(QTest::qWaitFor([&] { return r.google.http().heldCount() == 1; }, 5000)) << c.name;
        c.meanwhile(r.session);
        EXPECT_EQ(r.google.http().releaseHeld(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return renewal->done; }, 5000)) << c.name;
        EXPECT_EQ(r.google.refreshGrants(), 1) << c.name; // Google did answer with new tokens
        EXPECT_EQ(r.session.accessToken(), c.accessAfter) << c.name;
        EXPECT_EQ(r.session.refreshToken(), c.refreshAfter) << c.name;
        EXPECT_EQ(r.changes, 0) << c.name; // nothing for the owner to store
        EXPECT_TRUE(r.revocations.isEmpty()) << c.name;
        if (c.accessAfter) {
            EXPECT_EQ(renewal->value, c.accessAfter) << c.name;
        } else {
            EXPECT_TRUE(renewal->error) << c.name;
        }
    }
}

TEST(TokenRenewal, ConcurrentCallersShareOneRenewalAndARefusalFailsThemAll) {
    constexpr int kCallers = 5;
    {
        Renewals r;
        const auto callers = askAtOnce(r.session, kCallers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return allDone(callers); }, 5000));
        EXPECT_EQ(r.google.refreshGrants(), 1);
        for (const auto& c : callers) {
            EXPECT_EQ(c->value, r.google.lastIssuedAccessToken());
        }
        EXPECT_EQ(r.changes, 1);
    }
    {
        Renewals r;
        r.google.revokeRefreshToken();
        const auto callers = askAtOnce(r.session, kCallers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return allDone(callers); }, 5000));
        EXPECT_EQ(r.google.refreshGrants(), 1);
        for (const auto& c : callers) {
            ASSERT_TRUE(c->error);
            EXPECT_THROW(std::rethrow_exception(c->error), TokenRefused);
        }
        EXPECT_EQ(r.revocations.size(), 1);
        EXPECT_FALSE(r.session.canAuthorize());
    }
}

// Requests that left with the same token come back refused one after another: the first
// renews, the others take its token. A second refresh would be wasted at best, and with
// providers that rotate refresh tokens it would end the connection.
TEST(TokenRenewal, RequestsRefusedOneAfterAnotherShareOneRenewal) {
    constexpr int kRequests = 4;
    Renewals r;
    r.google.addFile(QStringLiteral("x"), QStringLiteral("root"), QStringLiteral("x.mp3"),
                     QStringLiteral("audio/mpeg"));
    // The session's token never came from the stand-in: every request with it is refused,
    // and those refusals are held back until the test lets them go, one at a time.
    r.session.setAccessToken(QStringLiteral("old"), QDateTime::currentDateTimeUtc().addSecs(3600));
    r.google.http().holdWhen(
        [](const FakeHttpServer::Request& q) { return q.header("authorization") == "Bearer old"; });
    AuthorizedClient client(r.network, r.session, {r.google.endpoints().api}, true);
    const QUrl url = r.google.endpoints().api.resolved(QUrl(QStringLiteral("/drive/v3/files/x?fields=id")));
    std::vector<std::shared_ptr<Started<HttpReply>>> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.push_back(start(client.get(url)));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.google.http().heldCount() == kRequests; }, 5000));
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(r.google.http().releaseHeld(1), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests[i]->done; }, 5000)) << i;
        ASSERT_TRUE(requests[i]->value) << i;
        EXPECT_EQ(requests[i]->value->status, 200) << i;
    }
    EXPECT_EQ(r.google.refreshGrants(), 1);
    EXPECT_EQ(r.changes, 1);
}
