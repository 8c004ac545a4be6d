// Addresses count once proven: registration mails a code (through a real SMTP relay, or
// to the mail folder in development), invitations reach only the account that proved
// the invited address, and an e-mail change waits for the new address's owner.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

using proof_test = api_test;

// Binary mode leaves the mail's CRLF line ends untouched, which the header checks in these tests
// match literally.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Registration answers 201 with emailVerified false but with a working access token. It also
// writes one confirmation mail whose code confirms the account once and only once.
TEST_P(proof_test, registration_mails_a_code_and_the_account_works_before_it_is_used) {
    // The address is sent in mixed case, but the mailbox lookup below uses the lowercase form, so
    // the server must normalise the address before mailing.
    auto r = server->json_call("POST", "/auth/register",
                               json::object{{"email", "Ada@Example.com"}, {"password", "correct horse"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json().at("user").at("emailVerified").as_bool(), false);
    std::string access(r.json().at("accessToken").as_string());
    // The account is usable with its password at once.
    EXPECT_EQ(server
                  ->json_call("PUT", "/library/tracks",
                              json::object{{"tracks", json::array{track("t1", "A")}}}, access)
                  .status,
              200);

    auto mails = mails_to(*server, "ada@example.com");
    // Exactly one message: registration sends a single mail, not one per step.
    ASSERT_EQ(mails.size(), 1u);
    const std::string code = code_in(mails[0]);
    // A minimum length catches an empty or cut-off code from code_in.
    ASSERT_GE(code.size(), 40u);
    EXPECT_NE(mails[0].find("Subject: Confirm your e-mail address\r\n"), std::string::npos);
    // The link must end with the code directly followed by CRLF, so the code appears in the mail
    // as-is, with nothing appended.
    EXPECT_NE(mails[0].find("/portal/confirm?token=" + code + "\r\n"), std::string::npos);

    // Pairs a raw request body with the status the confirm endpoint must give for it.
    struct refusal {
        std::string body;
        int status;
    };
    // Shape errors get 400: not JSON, no token, a non-string token, null, or an over-long token.
    // Well-formed strings that match no live code get 404, including the empty string and the real
    // code minus its last character. The 200-character token shows that length is checked as a
    // shape error before any lookup.
    const refusal malformed[] = {
        {"not json", 400},
        {"{}", 400},
        {R"({"token":3})", 400},
        {R"({"token":null})", 400},
        {R"({"token":""})", 404},
        {R"({"token":"not-a-code"})", 404},
        {R"({"token":")" + code.substr(0, code.size() - 1) + R"("})", 404},
        {R"({"token":")" + std::string(200, 'a') + R"("})", 400},
    };
    for (const auto& m : malformed) {
        // request sends the body byte for byte, unlike json_call, so broken JSON reaches the
        // server as written.
        auto refused = server->request("POST", "/auth/confirm-email", m.body, {},
                                       {{"Content-Type", "application/json"}});
        EXPECT_EQ(refused.status, m.status) << m.body;
        // Each refusal must also carry an error message, not just a status.
        EXPECT_FALSE(refused.error().empty()) << m.body;
    }
    // No bearer token is sent: the code alone identifies the account to confirm.
    auto confirmed = server->json_call("POST", "/auth/confirm-email", json::object{{"token", code}});
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    EXPECT_EQ(confirmed.json().at("user").at("emailVerified").as_bool(), true);
    // A code works once.
    EXPECT_EQ(server->json_call("POST", "/auth/confirm-email", json::object{{"token", code}}).status, 404);
    // Both sign-ins after confirming show that the verified flag is stored on the account rather
    // than only reported in the confirm answer.
    EXPECT_EQ(login_user(*server, "ada@example.com").email, "ada@example.com");
    auto again = server->json_call("POST", "/auth/login",
                                   json::object{{"email", "ada@example.com"}, {"password", "correct horse"}});
    EXPECT_EQ(again.json().at("user").at("emailVerified").as_bool(), true);
}

// A GET of the mailed link only renders a page with a confirm button. Only a form POST of the code
// changes the account.
TEST_P(proof_test, the_mailed_link_shows_a_button_and_only_the_button_confirms) {
    register_user(*server, "ben@example.com");
    const std::string code = code_in(mails_to(*server, "ben@example.com").at(0));
    // Opening the link (as a mail scanner would) changes nothing.
    auto page = server->request("GET", "/portal/confirm?token=" + code);
    ASSERT_EQ(page.status, 200);
    // The page must contain the button's element id.
    EXPECT_NE(page.body.find("id=\"confirm\""), std::string::npos);
    // Without a token parameter the page is refused with 400.
    EXPECT_EQ(server->request("GET", "/portal/confirm").status, 400);
    auto login = server->json_call("POST", "/auth/login",
                                   json::object{{"email", "ben@example.com"}, {"password", "correct horse"}});
    // The earlier GET left the account unverified.
    EXPECT_EQ(login.json().at("user").at("emailVerified").as_bool(), false);

    const std::map<std::string, std::string> form{{"Content-Type", "application/x-www-form-urlencoded"}};
    // The form endpoint answers an unknown code with 404, the same status as the JSON endpoint.
    EXPECT_EQ(server->request("POST", "/portal/confirm", "token=wrong", {}, form).status, 404);
    auto done = server->request("POST", "/portal/confirm", "token=" + code, {}, form);
    ASSERT_EQ(done.status, 200) << done.body;
    // The success page names the address that was proven.
    EXPECT_NE(done.body.find("ben@example.com"), std::string::npos);
    login = server->json_call("POST", "/auth/login",
                              json::object{{"email", "ben@example.com"}, {"password", "correct horse"}});
    EXPECT_EQ(login.json().at("user").at("emailVerified").as_bool(), true);
}

// A resend needs a bearer token and answers 202 with a second code that replaces the first. Once
// the address is proven, a resend answers 200 and mails nothing.
TEST_P(proof_test, another_mail_can_be_asked_for_and_only_the_newest_code_counts) {
    auto s = register_user(*server, "cy@example.com");
    const std::string first = code_in(mails_to(*server, "cy@example.com").at(0));
    // Refused without a token; the count of two below shows this request mailed nothing.
    EXPECT_EQ(server->request("POST", "/auth/resend-confirmation").status, 401);
    auto resent = server->request("POST", "/auth/resend-confirmation", {}, s.access);
    ASSERT_EQ(resent.status, 202) << resent.body;
    auto mails = mails_to(*server, "cy@example.com");
    ASSERT_EQ(mails.size(), 2u);
    // The first code stopped working when the second one was issued.
    EXPECT_EQ(server->json_call("POST", "/auth/confirm-email", json::object{{"token", first}}).status, 404);
    confirm_email(*server, "cy@example.com");
    // Proven: nothing more is sent.
    EXPECT_EQ(server->request("POST", "/auth/resend-confirmation", {}, s.access).status, 200);
    // Still two mails: the 200 resend sent nothing.
    EXPECT_EQ(mails_to(*server, "cy@example.com").size(), 2u);
}

// The portal as a browser uses it: sign in, then post forms with the page's token.
struct portal_browser {
    // Held by reference, so the browser must not outlive the server process.
    const server_process& server;
    // Value of the rz_session cookie from the sign-in redirect; it is sent with every later
    // request.
    std::string session;

    // Fetches the anonymous portal page for its form token, then posts that token both as the csrf
    // field and as the rz_login cookie. The e-mail goes into the form body unencoded, so callers
    // pass it already form-encoded ("%40"). The password is fixed to "correct horse", with the
    // space written as '+'.
    portal_browser(const server_process& s, const std::string& email) : server(s) {
        auto anonymous = server.request("GET", "/portal");
        std::string token = form_token(anonymous.body);
        auto r = server.request(
            "POST", "/portal/login", "email=" + email + "&password=correct+horse&csrf=" + token, {},
            {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", "rz_login=" + token}});
        EXPECT_EQ(r.status, 303) << r.body;
        session = set_cookie(r, "rz_session");
    }
    http_result page() const {
        // The signed-in portal page, read for tokens and displayed values.
        return server.request("GET", "/portal", {}, {}, {{"Cookie", "rz_session=" + session}});
    }
    // Fetches the page again for each post to take its current form token, so every post costs two
    // requests. The body must be form-encoded already and must not end in '&'.
    http_result post(const std::string& path, const std::string& body) const {
        return server.request(
            "POST", path, body + "&csrf=" + form_token(page().body), {},
            {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", "rz_session=" + session}});
    }
};

// Invitations to an address are visible to, and can be accepted by, only an account that proved
// that address. Registering the address, or typing it into a profile, is not enough.
TEST_P(proof_test, an_invitation_reaches_only_the_account_that_proved_the_address) {
    auto head = register_proven(*server, "head@example.com");
    for (const char* invited : {"bea@example.com", "cat@example.com"})
        ASSERT_EQ(
            server->json_call("POST", "/family/invite", json::object{{"email", invited}}, head.access).status,
            201);
    // The test takes index 0 for bea and index 1 for cat, so the list is expected in the order the
    // invitations were made.
    auto members = server->request("GET", "/family/members", {}, head.access).json().at("members").as_array();
    ASSERT_EQ(members.size(), 2u);
    const std::string bea_invitation(members[0].at("id").as_string());
    const std::string cat_invitation(members[1].at("id").as_string());
    // Lists the pending invitations addressed to the given session's account.
    auto invitations_of = [&](const session& s) {
        return server->request("GET", "/family/invitations", {}, s.access)
            .json()
            .at("invitations")
            .as_array();
    };

    // Registering the invited address is not owning it.
    auto squatter = register_user(*server, "bea@example.com");
    // The unproven account sees none, and both accept and decline answer 404 rather than 403.
    EXPECT_TRUE(invitations_of(squatter).empty());
    EXPECT_EQ(
        server->request("POST", "/family/invitations/" + bea_invitation + "/accept", {}, squatter.access)
            .status,
        404);
    EXPECT_EQ(server->request("DELETE", "/family/invitations/" + bea_invitation, {}, squatter.access).status,
              404);

    // Nor is typing it into a profile: the address stays until the new one's owner opens the mail.
    auto mallory = register_proven(*server, "mallory@example.com");
    // Passed form-encoded, because the constructor puts the address into the form body verbatim.
    portal_browser browser(*server, "mallory%40example.com");
    auto changed = browser.post("/portal/profile", "displayName=Mallory&email=cat%40example.com");
    ASSERT_EQ(changed.status, 303) << changed.body;
    // The change is only requested: the portal redirects with a confirm-sent notice.
    EXPECT_EQ(changed.header("location"), "/portal?m=confirm-sent");
    // The profile still shows the old address until the new one is confirmed.
    EXPECT_NE(browser.page().body.find("id=\"current-email\">mallory@example.com<"), std::string::npos);
    // The confirmation for the change goes to the new address's mailbox, not the requester's.
    EXPECT_EQ(mails_to(*server, "cat@example.com").size(), 1u);
    EXPECT_TRUE(invitations_of(mallory).empty());
    EXPECT_EQ(server->request("POST", "/family/invitations/" + cat_invitation + "/accept", {}, mallory.access)
                  .status,
              404);
    // The head's member list does not contain mallory's id.
    EXPECT_EQ(server->request("GET", "/family/members", {}, head.access).body.find(mallory.user_id),
              std::string::npos);

    // Once the mailbox's owner confirms, the invitation is there to take.
    confirm_email(*server, "bea@example.com");
    // The session obtained before confirming now sees the invitation, so the proof is tied to the
    // account, not to the sign-in.
    ASSERT_EQ(invitations_of(squatter).size(), 1u);
    EXPECT_EQ(
        server->request("POST", "/family/invitations/" + bea_invitation + "/accept", {}, squatter.access)
            .status,
        200);
}

// Only the newest pending address change has a live code. A change to an address held by another
// account is refused with 409 when its code is used. A confirmed change switches both the
// account's address and its sign-in.
TEST_P(proof_test, a_new_address_counts_once_opened_from_its_mailbox) {
    auto dan = register_proven(*server, "dan@example.com");
    // This account is left unproven, yet it still holds the address against dan's change.
    register_user(*server, "taken@example.com");
    portal_browser browser(*server, "dan%40example.com");
    ASSERT_EQ(browser.post("/portal/profile", "displayName=Dan&email=dan.new%40example.com").status, 303);
    ASSERT_EQ(browser.post("/portal/profile", "displayName=Dan&email=taken%40example.com").status, 303);
    // Only the newest change counts; one to an address in use is refused when opened.
    const std::string to_new = code_in(mails_to(*server, "dan.new@example.com").at(0));
    const std::string to_taken = code_in(mails_to(*server, "taken@example.com").back());
    // 404: the later request for taken@ superseded this code.
    EXPECT_EQ(server->json_call("POST", "/auth/confirm-email", json::object{{"token", to_new}}).status, 404);
    // 409: the code is current, but its address already belongs to an account.
    EXPECT_EQ(server->json_call("POST", "/auth/confirm-email", json::object{{"token", to_taken}}).status,
              409);

    // Asking again for the same address issues a fresh code; back() below takes the newest mail.
    ASSERT_EQ(browser.post("/portal/profile", "displayName=Dan&email=dan.new%40example.com").status, 303);
    auto proven =
        server->json_call("POST", "/auth/confirm-email",
                          json::object{{"token", code_in(mails_to(*server, "dan.new@example.com").back())}});
    ASSERT_EQ(proven.status, 200) << proven.body;
    EXPECT_EQ(proven.json().at("user").at("email").as_string(), "dan.new@example.com");
    EXPECT_EQ(proven.json().at("user").at("emailVerified").as_bool(), true);
    // The new address signs in to the same user id.
    EXPECT_EQ(login_user(*server, "dan.new@example.com").user_id, dan.user_id);
}

// A real SMTP server on loopback that insists on STARTTLS and a user name and password.
class smtp_relay {
public:
    // Creates a folder unique to this process and instance, then forks the relay script with pipes
    // on its stdin and stdout. It reads the first stdout line to learn the port, and throws if the
    // line is not the expected greeting.
    smtp_relay() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("rizazo-relay-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(folder_);
        // in carries parent to child stdin; out carries child stdout to parent.
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        // In the child the pipe ends are wired to stdin and stdout, and the unused ends are
        // closed. execl returns only on failure; _Exit(127) then leaves without running the forked
        // copy's destructors or atexit handlers.
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close(in[1]);
            ::close(out[0]);
            // The paths are copied into local strings so the c_str pointers stay valid until
            // execl.
            std::string script = RIZAZO_SMTP_RELAY_SCRIPT, folder = folder_.string();
            ::execl("/usr/bin/python3", "python3", script.c_str(), "--folder", folder.c_str(), "--user",
                    "relay-user", "--password", "relay secret", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Kept open while the relay runs; the destructor closes it and then waits for the relay to
        // exit.
        stdin_ = in[1];
        std::string line;
        char c;
        // Reads one byte at a time up to the first newline. On EOF the partial line is reported in
        // the error.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (!line.starts_with("listening on "))
            throw std::runtime_error("the SMTP relay did not start (is python3-aiosmtpd installed?): " +
                                     line);
        // "listening on " is 13 characters, so "listening on 2525" yields 2525.
        port_ = std::stoi(line.substr(13));
    }
    // Closes the relay's stdin, then polls waitpid without blocking for up to 5 s. Both a reaped
    // pid and -1 end the wait. If it has not ended, SIGKILL and a blocking waitpid reap the child.
    // remove_all takes an error_code so the destructor never throws.
    ~smtp_relay() {
        ::close(stdin_);
        int status = 0;
        const bool ended =
            wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(5));
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    int port() const { return port_; }
    // Expected inside the relay's folder; the server is given it as its CA file.
    std::filesystem::path certificate() const { return folder_ / "relay-cert.pem"; }
    // Rewrites the file on each call: user name and password on separate lines, the same values
    // passed to the relay.
    std::filesystem::path credentials() const {
        auto file = folder_ / "credentials";
        std::ofstream(file) << "relay-user\nrelay secret\n";
        return file;
    }
    // Messages the relay accepted, in no particular order.
    std::vector<std::string> inbox() const {
        std::vector<std::string> out;
        std::error_code ec;
        // The error_code overload turns a missing inbox into an empty list instead of an
        // exception. Only .eml files count.
        for (const auto& e : std::filesystem::directory_iterator(folder_ / "inbox", ec))
            if (e.path().extension() == ".eml")
                out.push_back(read_text(e.path()));
        return out;
    }

private:
    // Makes folder names unique within one process when several relays are created.
    static inline int counter_ = 0;
    std::filesystem::path folder_;
    int pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

class smtp_proof_test : public api_test {
protected:
    smtp_relay relay;
    // Points the server at the relay's loopback port, with the sender name, the credential file
    // and the relay's certificate as its trusted CA.
    std::vector<std::string> server_args() const override {
        return {"--smtp-url",
                "smtp://127.0.0.1:" + std::to_string(relay.port()),
                "--smtp-from",
                "Accounts <accounts@example.com>",
                "--smtp-credentials-file",
                relay.credentials().string(),
                "--smtp-ca-file",
                relay.certificate().string()};
    }
};

// The proof mail goes out through the relay rather than into the development folder, and its code
// confirms the same account.
TEST_P(smtp_proof_test, the_proof_goes_through_the_relay_over_starttls_with_its_credentials) {
    auto s = register_user(*server, "eve@example.com");
    std::vector<std::string> inbox;
    // The relay is reached from the mailer's own thread: wait for the message to land.
    wait_until([&] { return !(inbox = relay.inbox()).empty(); }, std::chrono::seconds(60));
    ASSERT_EQ(inbox.size(), 1u);
    const std::string& mail = inbox[0];
    // The X-Relay headers are checked as proof that STARTTLS ran, that the relay user signed in
    // and that the right recipient was given.
    EXPECT_NE(mail.find("X-Relay-Tls: yes\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("X-Relay-User: relay-user\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("X-Relay-Rcpt: eve@example.com\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("From: Accounts <accounts@example.com>\r\n"), std::string::npos) << mail;
    // Nothing went to the development folder.
    EXPECT_TRUE(mails_to(*server, "eve@example.com").empty());

    auto r = server->json_call("POST", "/auth/confirm-email", json::object{{"token", code_in(mail)}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The code from the relayed mail confirms eve's own account.
    EXPECT_EQ(r.json().at("user").at("id").as_string(), s.user_id);
}

// Each TEST_P in this file runs only once its suite is instantiated here.
RIZAZO_INSTANTIATE_API_SUITE(proof_test);
RIZAZO_INSTANTIATE_API_SUITE(smtp_proof_test);

} // namespace
} // namespace rizazo::test
