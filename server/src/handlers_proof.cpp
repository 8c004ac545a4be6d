// Proofs of an address by mail: registration and the portal's e-mail change send one;
// the link (portal) or the code (API) in it makes the address count.
#include "app.hpp"
#include "http_rules.hpp"
#include "portal_html.hpp"

namespace rizazo {

namespace {

// 24 × 60 × 60 × 1000 = 86,400,000 ms: each proof is stored with an expiry one day after it is
// sent.
constexpr epoch_ms proof_life_ms = 24 * 60 * 60 * 1000;

// Same user shape as the session answer of the sign-in handlers, so clients can read both the same
// way.
json::object user_json(const user_record& u) {
    return json::object{
        {"id", u.id}, {"email", u.email}, {"displayName", u.display_name}, {"emailVerified", u.email_proven}};
}

} // namespace

std::string app::link_origin() const {
    if (!config_.public_url.empty())
        return config_.public_url;
    return local_origin_.empty() ? std::string("http://127.0.0.1:") + std::to_string(config_.listen_port)
                                 : local_origin_;
}

// Stores only the token's hash with the target address and purpose; the plain token appears just
// in the mail, both in the link and as a code to type. A "change" purpose gets the move wording,
// any other purpose the registration wording.
void app::send_email_proof(const user_record& user, const std::string& email, const std::string& purpose) {
    std::string token = crypto::random_token();
    epoch_ms now = now_ms();
    db_->add_email_proof(crypto::token_hash(token), user.id, email, purpose, now + proof_life_ms, now);
    const std::string link = link_origin() + "/portal/confirm?token=" + token;
    mail_message m;
    m.to = email;
    if (purpose == "change") {
        m.subject = "Confirm your new e-mail address";
        m.text = "Someone signed in to the account \"" + user.display_name +
                 "\" of Rizazo Dedod Oruzor asked to move it to this address.\n\n"
                 "To confirm the change, open:\n" +
                 link + "\n\nor enter this code: " + token +
                 "\n\nThe account keeps its old address until then. If it was not you, ignore this "
                 "message.\n";
    } else {
        m.subject = "Confirm your e-mail address";
        m.text = "Someone, hopefully you, made an account of Rizazo Dedod Oruzor with this address.\n\n"
                 "To confirm it, open:\n" +
                 link + "\n\nor enter this code: " + token +
                 "\n\nUntil then the address is not used for signing in with Google or for household "
                 "invitations. If it was not you, ignore this message: the address stays unconfirmed.\n";
    }
    // Sent after the proof row is stored, so the row exists before the mail goes out.
    mailer_->send(std::move(m));
}

// API path for the code from the mail; the token is hashed as in send_email_proof so
// use_email_proof can find it, and expired and never-issued codes share the 404.
response app::auth_confirm_email(call& c) {
    auto body = parse_object_body(c.req.body());
    std::string token = required_text(body, "token", 128);
    auto result = db_->use_email_proof(crypto::token_hash(token), now_ms());
    switch (result.outcome) {
    case proof_outcome::proven:
        return json_response(http::status::ok,
                             json::serialize(json::object{{"user", user_json(*result.user)}}));
    case proof_outcome::taken:
        return error_response(http::status::conflict, "Another account uses this e-mail address");
    case proof_outcome::unknown:
        break;
    }
    return error_response(http::status::not_found, "This confirmation code is not valid or has expired");
}

// An already proven address answers 200 before the limit is taken, so such calls never count;
// otherwise a mail goes to the current address and 202 reports it.
response app::auth_resend_confirmation(call& c) {
    auto user = db_->find_user(c.who->user_id);
    // The bearer names a user the store no longer has.
    if (!user)
        throw api_error(401, "Access token is invalid or expired");
    if (user->email_proven)
        return json_response(http::status::ok, json::serialize(json::object{{"user", user_json(*user)}}));
    // Each mail lands in someone's inbox: a client may not turn the server into a mail cannon.
    if (auto refused = rate_limited(
            {{bucket("proof-mail", c.remote_address), config_.proof_mails_per_address, window_ms(), false},
             {bucket("proof-mail-user", user->id), 5, window_ms(), false}},
            "Too many confirmation mails; try again later"))
        return std::move(*refused);
    send_email_proof(*user, user->email, "register");
    return json_response(http::status::accepted, json::serialize(json::object{{"user", user_json(*user)}}));
}

response app::portal_confirm_page(call& c) {
    // Opening the link only shows a button: mail scanners follow links, and a scanner
    // must not confirm an address on its owner's behalf.
    auto it = c.query.find("token");
    std::string token = it == c.query.end() ? std::string() : it->second;
    std::string body = "<section><h2>Confirm your e-mail address</h2>";
    // Tokens over 128 characters are refused here as in the API, before they reach the page.
    if (token.empty() || token.size() > 128) {
        body += "<p class=\"error\" role=\"alert\">This confirmation link is incomplete. Open it from the "
                "e-mail again.</p></section>";
        return portal_answer(http::status::bad_request,
                             portal_html::page("Confirm – Rizazo Dedod Oruzor", body), portal_secure(c), {});
    }
    // The token is escaped before it goes into the attribute value, so quotes in it cannot end the
    // attribute.
    body +=
        "<form method=\"post\" action=\"/portal/confirm\"><input type=\"hidden\" name=\"token\" value=\"" +
        portal_html::escape(token) +
        "\"><div><button type=\"submit\" id=\"confirm\">Confirm this address</button></div></form></section>";
    return portal_answer(http::status::ok, portal_html::page("Confirm – Rizazo Dedod Oruzor", body),
                         portal_secure(c), {});
}

// POST target of that form; an empty or overlong token skips the store lookup entirely.
response app::portal_confirm(const call& c, const std::string& token) {
    auto result = token.empty() || token.size() > 128
                      ? proof_result{}
                      : db_->use_email_proof(crypto::token_hash(token), now_ms());
    std::string body = "<section><h2>Confirm your e-mail address</h2>";
    // 200 only on success: taken becomes 409 and unknown 404, each with its own message on the
    // same page.
    auto status = http::status::ok;
    switch (result.outcome) {
    case proof_outcome::proven:
        body += "<p class=\"notice\" role=\"status\">The address <strong id=\"confirmed-email\">" +
                portal_html::escape(result.user->email) +
                "</strong> is confirmed. <a href=\"/portal\">Go to your account</a>.</p>";
        break;
    case proof_outcome::taken:
        status = http::status::conflict;
        body += "<p class=\"error\" role=\"alert\">Another account uses this e-mail address.</p>";
        break;
    case proof_outcome::unknown:
        status = http::status::not_found;
        body += "<p class=\"error\" role=\"alert\">This confirmation link is not valid or has expired.</p>";
        break;
    }
    body += "</section>";
    return portal_answer(status, portal_html::page("Confirm – Rizazo Dedod Oruzor", body), portal_secure(c),
                         {});
}

} // namespace rizazo
