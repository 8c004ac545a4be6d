// The portal's forms: every one needs the session's CSRF token (the sign-in form its own),
// and answers with a redirect, so that reloading the page never sends a form twice.
#include <sodium.h>

#include "app.hpp"
#include "http_rules.hpp"
#include "portal_html.hpp"

namespace rizazo {

namespace {

// One hour; the rz_session cookie's Max-Age is derived from it (3600 seconds).
constexpr epoch_ms session_life_ms = 60 * 60 * 1000;

bool same_token(const std::string& a, const std::string& b) {
    // An empty expected token never matches, so a missing cookie with an empty field fails.
    // Lengths are checked first because sodium_memcmp compares a fixed length in constant time.
    return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A missing field gives an empty string, which each check below then refuses.
std::string field(const std::map<std::string, std::string>& form, const char* name) {
    auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

// Counts bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is two bytes but counts as 1.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80)
            ++n;
    return n;
}

// A browser names the origin of the page a form was posted from. One that names another
// site is refused before anything else is looked at (the CSRF token is the second line).
// Without a configured public address, the origin must name the host the request was
// sent to (the scheme may differ behind a proxy that ends TLS).
bool same_origin(const http::request_header<>& req, const std::string& public_url) {
    auto origin = req.find(http::field::origin);
    if (origin == req.end())
        return true; // not a browser that sends it; the CSRF token decides
    std::string_view value = origin->value();
    // With a public address configured, the whole Origin value must equal it exactly.
    if (!public_url.empty())
        return value == public_url;
    auto scheme_end = value.find("://");
    auto host = req.find(http::field::host);
    return scheme_end != std::string_view::npos && host != req.end() && !host->value().empty() &&
           value.substr(scheme_end + 3) == host->value();
}

} // namespace

response app::portal_begin_session(const call& c, const user_record& user,
                                   std::vector<std::string> extra_cookies) {
    // A new session on every sign-in (a cookie planted before it is worth nothing), as a
    // device of its own; the old one of this browser ends.
    std::string old_hash;
    // The browser's previous portal session, if any, is ended before the new one starts.
    if (portal_session_of(c, &old_hash))
        db_->end_portal_session(old_hash, now_ms());
    std::string access, refresh;
    epoch_ms now = now_ms();
    // The sign-in is recorded as a device named "Web browser" on platform "web". Its id ties the
    // portal session to it, which lets the dashboard mark this browser.
    auto device_id = db_->start_session(user.id, "Web browser", "web", new_tokens(access, refresh, now), now);
    std::string token = crypto::random_token();
    // The cookie's token is stored only as a hash, and a second random token becomes the session's
    // CSRF token.
    db_->add_portal_session(crypto::token_hash(token), user.id, device_id, crypto::random_token(),
                            now + session_life_ms);
    extra_cookies.push_back("rz_session=" + token + "; Max-Age=" + std::to_string(session_life_ms / 1000));
    // The sign-in token in rz_login is spent, so it is cleared.
    extra_cookies.push_back("rz_login=; Max-Age=0");
    return portal_redirect("/portal", extra_cookies, portal_secure(c));
}

response app::portal_post(call& c) {
    const bool secure = portal_secure(c);
    auto ct = c.req.find(http::field::content_type);
    // starts_with accepts parameters such as "; charset=utf-8" after the media type. Any other
    // type gets 415.
    if (ct == c.req.end() || !std::string_view(ct->value()).starts_with("application/x-www-form-urlencoded"))
        return portal_answer(
            http::status::unsupported_media_type,
            portal_html::page("Error", "<p class=\"error\">Send the form from the page.</p>"), secure, {});
    // The origin check runs before the body is parsed or any cookie is read.
    if (!same_origin(c.req, config_.public_url))
        return portal_answer(
            http::status::forbidden,
            portal_html::page("Error", "<p class=\"error\">This form was sent from another site.</p>"),
            secure, {});
    auto form = portal_html::parse_form(c.req.body());
    // Every CSRF mismatch gets the same 403 page with a reload link.
    const auto expired = [&] {
        return portal_answer(http::status::forbidden,
                             portal_html::page("Error",
                                               "<section><p class=\"error\" role=\"alert\">This form has "
                                               "expired. <a href=\"/portal\">Reload the page</a> and try "
                                               "again.</p></section>"),
                             secure, {});
    };

    if (c.path == "/portal/login") {
        auto cookies = c.req.find(http::field::cookie);
        auto expected =
            cookies == c.req.end() ? std::nullopt : portal_html::cookie(cookies->value(), "rz_login");
        // The cookie and the posted field must hold the same token; another site can make a
        // browser post but cannot read or set that cookie.
        if (!expected || !same_token(*expected, field(form, "csrf")))
            return expired();
        std::string email = normalise_email(field(form, "email"));
        std::string password = field(form, "password");
        // Length caps are checked before the password reaches password_sign_in.
        if (email.empty() || password.empty() || email.size() > 320 || password.size() > 1024)
            return portal_sign_in_page(c, http::status::bad_request, "Enter your e-mail and password.");
        auto signed_in = password_sign_in(email, password, c.remote_address);
        if (auto* refused = std::get_if<response>(&signed_in)) {
            // A 429 refusal gets its own message. Every other refusal reads as a wrong e-mail or
            // password, and the refusal's own status is kept.
            bool limited = refused->result() == http::status::too_many_requests;
            return portal_sign_in_page(c, refused->result(),
                                       limited ? "Too many sign-in attempts; try again later."
                                               : "Wrong e-mail or password.");
        }
        return portal_begin_session(c, std::get<user_record>(signed_in), {});
    }

    // Handled before the session check, so a confirmation link works without being signed in.
    if (c.path == "/portal/confirm")
        return portal_confirm(c, field(form, "token")); // the mailed token is its own proof

    std::string session_hash;
    auto session = portal_session_of(c, &session_hash);
    // A post with no valid session goes back to the sign-in page without an error.
    if (!session)
        return portal_redirect("/portal", {}, secure);
    if (!same_token(session->csrf_token, field(form, "csrf")))
        return expired();
    // Each code must be a key of notice_text, or the page shows no notice.
    const auto done = [&](const char* code) {
        return portal_redirect(std::string("/portal?m=") + code, {}, secure);
    };
    epoch_ms now = now_ms();
    // Any api_error thrown below re-renders the dashboard with that status and message, so that
    // page shows the error.
    try {
        if (c.path == "/portal/logout") {
            db_->end_portal_session(session_hash, now);
            return portal_redirect("/portal?m=signed-out", {"rz_session=; Max-Age=0"}, secure);
        }
        if (c.path == "/portal/profile") {
            std::string name = field(form, "displayName");
            std::string email = normalise_email(field(form, "email"));
            if (name.empty() || code_points(name) > 100 || !clean_text(name, false))
                throw bad_request("Enter a display name of at most 100 characters.");
            if (!valid_email(email))
                throw bad_request("Enter a valid e-mail address.");
            // The name is saved before the address is compared, so it stays saved even if the
            // confirmation mail below is refused.
            db_->update_display_name(session->user_id, name);
            auto user = db_->find_user(session->user_id);
            // A new address takes effect only once its owner opens the mail sent to it:
            // typing someone's address must not bring their invitations or Google sign-in.
            if (user && user->email != email) {
                // A refusal becomes a 429 shown on the dashboard instead of being sent as it is.
                if (auto refused = rate_limited({{bucket("proof-mail", c.remote_address),
                                                  config_.proof_mails_per_address, window_ms(), false}},
                                                "Too many confirmation mails; try again later."))
                    throw api_error(429, "Too many confirmation mails; try again later.");
                // The stored address is left as it is. Only the mail to the new one goes out.
                send_email_proof(*user, email, "change");
                return done("confirm-sent");
            }
            return done("profile");
        }
        if (c.path == "/portal/confirm/resend") {
            auto user = db_->find_user(session->user_id);
            // A resend is sent only while the address is unproven, but the "confirm-resent" notice
            // is shown either way.
            if (user && !user->email_proven) {
                if (auto refused = rate_limited({{bucket("proof-mail", c.remote_address),
                                                  config_.proof_mails_per_address, window_ms(), false}},
                                                "Too many confirmation mails; try again later."))
                    throw api_error(429, "Too many confirmation mails; try again later.");
                send_email_proof(*user, user->email, "register");
            }
            return done("confirm-resent");
        }
        if (c.path == "/portal/password") {
            auto user = db_->find_user(session->user_id);
            std::string current = field(form, "current"), next = field(form, "password");
            // A user with no password hash, such as a Google-only account, gets the same 403 as a
            // wrong password. The 1024-byte cap applies before verifying.
            if (!user || !user->password_hash || current.size() > 1024 ||
                !crypto::verify_password(*user->password_hash, current))
                throw api_error(403, "The current password is not right.");
            // The minimum counts code points, while the maximum counts bytes.
            if (code_points(next) < 8 || next.size() > 1024)
                throw bad_request("The new password must have at least 8 characters.");
            // The current device is passed along, and the "password" notice tells the user that
            // every other device was signed out.
            db_->change_password(
                session->user_id,
                crypto::hash_password(next, {config_.pwhash_ops, config_.pwhash_mem_kib * 1024}),
                session->device_id, now);
            return done("password");
        }
        if (c.path == "/portal/devices/revoke") {
            std::string device = field(form, "device");
            // This browser's own device cannot be revoked here, and that case answers 404 like an
            // unknown device.
            if (device == session->device_id || !db_->revoke_device(session->user_id, device, now))
                throw api_error(404, "No such device.");
            return done("device");
        }
        if (c.path == "/portal/devices/revoke-others") {
            db_->revoke_other_devices(session->user_id, session->device_id, now);
            return done("others");
        }
        if (c.path == "/portal/files/delete") {
            // The file id is first mapped to its track. Deleting the track returns the hosted file
            // ids, which are then unlinked.
            auto track = db_->track_of_file(session->user_id, field(form, "file"));
            if (!track)
                throw api_error(404, "No such file.");
            auto removed = db_->delete_tracks(session->user_id, {*track});
            unlink_hosted(session->user_id, removed.hosted_file_ids);
            return done("file");
        }
        if (c.path == "/portal/family/invite") {
            std::string email = normalise_email(field(form, "email"));
            if (!valid_email(email))
                throw bad_request("Enter a valid e-mail address.");
            // The household size limit from the configuration is passed down with the invitation.
            db_->invite_family(session->user_id, email, config_.family_max_members, now);
            return done("invited");
        }
        if (c.path == "/portal/family/remove") {
            // A false result, such as an id not belonging to this user, becomes 404.
            if (!db_->remove_family_member(session->user_id, field(form, "id")))
                throw api_error(404, "No such member.");
            return done("removed");
        }
        if (c.path == "/portal/family/accept") {
            if (!db_->accept_invitation(session->user_id, field(form, "id")))
                throw api_error(404, "No such invitation.");
            return done("accepted");
        }
        if (c.path == "/portal/family/leave") {
            if (!db_->leave_family(session->user_id, field(form, "id")))
                throw api_error(404, "No such invitation.");
            return done("left");
        }
    } catch (const api_error& e) {
        return portal_dashboard(c, *session, static_cast<http::status>(e.status), {}, e.what());
    }
    // Reached only by a path none of the branches above handled.
    return portal_answer(http::status::not_found, portal_html::page("Not found", "<p>Not found.</p>"), secure,
                         {});
}

} // namespace rizazo
