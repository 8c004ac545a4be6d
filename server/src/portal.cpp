// "/portal": the account in a browser. Server-rendered HTML without any script; every
// form carries a CSRF token, and the session lives in an HttpOnly cookie.
#include "app.hpp"
#include "http_rules.hpp"
#include "portal_html.hpp"

namespace rizazo {

using namespace portal_html;

namespace {

// Holds the session token; the server stores only its hash.
constexpr const char* session_cookie = "rz_session";
// Holds the sign-in form's CSRF token; portal_post compares it with the form's csrf field.
constexpr const char* login_cookie = "rz_login";

// A missing key or a non-string value gives an empty string, so the page shows nothing for it.
std::string text_of(const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Outcomes shown after a redirect: a fixed text per code, so nothing a visitor sends is
// ever echoed into the page.
std::string notice_text(const std::string& code) {
    // Built once on first use. Each key is a code that a redirect puts in "?m=".
    static const std::map<std::string, std::string> texts = {
        {"profile", "Profile saved."},
        {"password", "Password changed. Every other device and browser was signed out."},
        {"device", "The device was signed out."},
        {"others", "Every other device and browser was signed out."},
        {"file", "The file was deleted."},
        {"invited", "Invitation sent."},
        {"removed", "Removed from your household."},
        {"accepted", "You joined the household."},
        {"left", "You left the household."},
        {"signed-out", "You are signed out."},
        {"confirm-sent", "Profile saved. We sent a confirmation link to the new address; the address "
                         "changes when you open it."},
        {"confirm-resent", "We sent the confirmation e-mail again."},
        {"google-linked", "Your Google account is linked: you can sign in with it from now on."},
    };
    auto it = texts.find(code);
    // An unknown code gives an empty string, which callers treat as no notice at all.
    return it == texts.end() ? std::string() : it->second;
}

} // namespace

response app::portal_answer(http::status status, std::string html, bool secure_cookies,
                            const std::vector<std::string>& cookies) {
    // 11 is HTTP/1.1.
    response res{status, 11};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    // No script source is allowed at all. Styles and images come only from this origin, forms post
    // only to it, and no page may frame or re-base the portal.
    res.set("Content-Security-Policy",
            "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
            "frame-ancestors 'none'; base-uri 'none'");
    res.set("X-Frame-Options", "DENY");
    res.set("X-Content-Type-Options", "nosniff");
    // Nothing leaves for other sites, and on the portal's own form posts the browser names
    // our origin: under no-referrer it sends "Origin: null", which a post from any other
    // page can send too.
    res.set("Referrer-Policy", "same-origin");
    // Every cookie gets Path=/portal, so it is not sent to other paths. It is HttpOnly,
    // SameSite=Lax, and marked Secure only when portal_secure says the browser is on https.
    for (const auto& c : cookies)
        res.insert(http::field::set_cookie,
                   c + "; Path=/portal; HttpOnly; SameSite=Lax" + (secure_cookies ? "; Secure" : ""));
    res.body() = std::move(html);
    // Sets the length headers from the body just assigned.
    res.prepare_payload();
    return res;
}

response app::portal_redirect(const std::string& to, const std::vector<std::string>& cookies, bool secure) {
    // 303 See Other makes the browser follow with a GET, so reloading the result never repeats the
    // post. The body is empty.
    auto res = portal_answer(http::status::see_other, {}, secure, cookies);
    res.set(http::field::location, to);
    return res;
}

bool app::portal_secure(const call& c) const {
    // Over TLS, or behind a proxy of ours that says the browser used https.
    if (config_.tls_certificate)
        return true;
    // X-Forwarded-Proto counts only from a configured trusted proxy; from anyone else the header
    // could be set by the client itself.
    auto proto = c.req.find("X-Forwarded-Proto");
    return proto != c.req.end() && proto->value() == "https" &&
           trusted_peer(c.peer_address, config_.trusted_proxies);
}

std::optional<portal_session> app::portal_session_of(const call& c, std::string* token_hash) {
    auto header = c.req.find(http::field::cookie);
    if (header == c.req.end())
        return std::nullopt;
    auto token = cookie(header->value(), session_cookie);
    // An empty token or one over 128 characters is rejected before any hashing or lookup.
    if (!token || token->empty() || token->size() > 128)
        return std::nullopt;
    std::string hash = crypto::token_hash(*token);
    // Callers that must end the session (sign-out, a new sign-in) get the hash through token_hash.
    if (token_hash != nullptr)
        *token_hash = hash;
    return db_->find_portal_session(hash, now_ms());
}

response app::portal_css(call&) {
    response res{http::status::ok, 11};
    res.set(http::field::content_type, "text/css; charset=utf-8");
    // no-cache lets the browser store the sheet but makes it revalidate before use.
    res.set(http::field::cache_control, "no-cache");
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = style_sheet;
    res.prepare_payload();
    return res;
}

response app::portal_sign_in_page(const call& c, http::status status, const std::string& error,
                                  std::vector<std::string> extra_cookies) {
    // The sign-in form's CSRF token is a random value in a cookie and in the form at once:
    // another site can make a browser post, but cannot read or set that cookie.
    std::string token = crypto::random_token();
    std::string body = "<section><h2>Sign in</h2>";
    if (!error.empty())
        body += "<p class=\"error\" role=\"alert\">" + escape(error) + "</p>";
    std::string fields =
        "<label for=\"email\">E-mail</label><input type=\"email\" id=\"email\" name=\"email\" "
        "autocomplete=\"username\" required autofocus>"
        "<label for=\"password\">Password</label><input type=\"password\" id=\"password\" "
        "name=\"password\" autocomplete=\"current-password\" required>"
        "<div><button type=\"submit\" id=\"sign-in\">Sign in</button></div>";
    body += form("/portal/login", token, fields);
    // The Google button appears only when Google is set up and enabled for the portal. With Google
    // set up but the portal option off, only a hint is shown.
    if (google_ && portal_google_enabled(config_))
        body += "<p><a class=\"button\" id=\"google-sign-in\" href=\"/portal/google\">Sign in with "
                "Google</a></p>";
    else if (google_)
        body += "<p class=\"muted\">Accounts made with Google sign in from the program.</p>";
    body += "</section>";
    // A notice is shown only for a known code, placed above the form. An unknown "m" adds nothing.
    if (auto m = c.query.find("m"); m != c.query.end() && !notice_text(m->second).empty())
        body = "<p class=\"notice\" role=\"status\">" + escape(notice_text(m->second)) + "</p>" + body;
    // The login cookie lives one hour, so a sign-in form left open longer gets the "expired" page
    // on submit.
    extra_cookies.push_back(std::string(login_cookie) + "=" + token + "; Max-Age=3600");
    return portal_answer(status, page("Sign in – Rizazo Dedod Oruzor", body), portal_secure(c),
                         extra_cookies);
}

response app::portal(call& c) {
    auto session = portal_session_of(c);
    // Without a valid session the sign-in page is shown with 200, not a redirect.
    if (!session)
        return portal_sign_in_page(c, http::status::ok, {});
    std::string notice;
    if (auto m = c.query.find("m"); m != c.query.end())
        notice = notice_text(m->second);
    return portal_dashboard(c, *session, http::status::ok, notice, {});
}

response app::portal_dashboard(const call& c, const portal_session& s, http::status status,
                               const std::string& notice, const std::string& error) {
    // Every dashboard form carries the session's own CSRF token, which portal_post compares with
    // the posted field.
    const std::string& csrf = s.csrf_token;
    // If the user row is missing, the name and address render as empty strings rather than
    // failing.
    auto user = db_->find_user(s.user_id);
    std::string body;
    body +=
        form("/portal/logout", csrf, "<button type=\"submit\" id=\"sign-out\">Sign out</button>", "inline");
    if (!notice.empty())
        body += "<p class=\"notice\" role=\"status\">" + escape(notice) + "</p>";
    if (!error.empty())
        body += "<p class=\"error\" role=\"alert\">" + escape(error) + "</p>";

    body += "<section aria-labelledby=\"profile-h\"><h2 id=\"profile-h\">Profile</h2>";
    body += "<p>Signed in as <strong id=\"current-name\">" + escape(user ? user->display_name : "") +
            "</strong> (<span id=\"current-email\">" + escape(user ? user->email : "") + "</span>)</p>";
    // Shown only for an unproven address, together with a form that posts to
    // /portal/confirm/resend.
    if (user && !user->email_proven)
        body += "<p class=\"notice\" id=\"unconfirmed\">This address is not confirmed yet: open the link we "
                "mailed to it. Until then it is not used for Google sign-in or household invitations.</p>" +
                form("/portal/confirm/resend", csrf,
                     "<button type=\"submit\" id=\"resend-confirmation\">Send the e-mail again</button>");
    if (google_ && portal_google_enabled(config_))
        body += "<p><a class=\"button\" id=\"link-google\" href=\"/portal/google?link=1\">Link a Google "
                "account</a></p>";
    // The current name and address are escaped into the value attributes. maxlength matches the
    // 100-character check in portal_post.
    body +=
        form("/portal/profile", csrf,
             "<label for=\"display-name\">Display name</label><input type=\"text\" id=\"display-name\" "
             "name=\"displayName\" maxlength=\"100\" required value=\"" +
                 escape(user ? user->display_name : "") +
                 "\"><label for=\"profile-email\">E-mail</label><input type=\"email\" id=\"profile-email\" "
                 "name=\"email\" required value=\"" +
                 escape(user ? user->email : "") +
                 "\"><div><button type=\"submit\" id=\"save-profile\">Save profile</button></div>");
    body += "<h2>Password</h2>";
    body +=
        form("/portal/password", csrf,
             "<label for=\"current-password\">Current password</label><input type=\"password\" "
             "id=\"current-password\" name=\"current\" autocomplete=\"current-password\" required>"
             "<label for=\"new-password\">New password (at least 8 characters)</label><input "
             "type=\"password\" id=\"new-password\" name=\"password\" autocomplete=\"new-password\" "
             "required><div><button type=\"submit\" id=\"change-password\">Change password</button></div>");
    body += "</section>";

    body += "<section aria-labelledby=\"devices-h\"><h2 id=\"devices-h\">Devices and sessions</h2><table>"
            "<tr><th>Name</th><th>Platform</th><th>Last used</th><th>State</th><th></th></tr>";
    for (const auto& d : db_->devices(s.user_id)) {
        const auto& o = d.as_object();
        std::string id = text_of(o, "id");
        // The device tied to this portal session is marked "this browser".
        bool current = id == s.device_id;
        bool signed_in = o.at("signedIn").as_bool();
        body += "<tr><td>" + escape(text_of(o, "deviceName")) + "</td><td>" + escape(text_of(o, "platform")) +
                "</td><td>" + escape(text_of(o, "lastSeenAt")) + "</td><td class=\"muted\">" +
                (current     ? "this browser"
                 : signed_in ? "signed in"
                             : "signed out") +
                "</td><td>";
        // Other signed-in devices get their own sign-out button. This browser signs out through
        // the form at the top instead.
        if (signed_in && !current)
            body += form("/portal/devices/revoke", csrf,
                         "<input type=\"hidden\" name=\"device\" value=\"" + escape(id) +
                             "\"><button type=\"submit\" class=\"danger\" aria-label=\"Sign out " +
                             escape(text_of(o, "deviceName")) + "\">Sign out</button>",
                         "inline");
        body += "</td></tr>";
    }
    body += "</table>";
    body += form("/portal/devices/revoke-others", csrf,
                 "<button type=\"submit\" class=\"danger\" id=\"revoke-others\">Sign out every other "
                 "device</button>");
    body += "</section>";

    auto used = db_->used_bytes(s.user_id);
    auto quota = config_.quota_bytes;
    body += "<section aria-labelledby=\"storage-h\"><h2 id=\"storage-h\">Storage</h2>";
    body += "<p>Plan: <strong>Free</strong>. Daduzuv Evuri: <span id=\"storage-used\">" + human_bytes(used) +
            "</span> used, " + human_bytes(used >= quota ? 0 : quota - used) + " free of " +
            human_bytes(quota) + ".</p><meter min=\"0\" max=\"" + std::to_string(quota) + "\" value=\"" +
            std::to_string(used) + "\" aria-label=\"Storage used\"></meter>";
    // At most ten files are listed, each with its own delete form.
    auto files = db_->largest_files(s.user_id, 10);
    if (files.empty()) {
        body += "<p class=\"muted\">No hosted files.</p>";
    } else {
        body += "<h3>Largest files</h3><table><tr><th>Title</th><th>Size</th><th></th></tr>";
        for (const auto& f : files)
            body += "<tr><td>" + escape(f.title) + "</td><td>" + human_bytes(f.size) + "</td><td>" +
                    form("/portal/files/delete", csrf,
                         "<input type=\"hidden\" name=\"file\" value=\"" + escape(f.file_id) +
                             "\"><button type=\"submit\" class=\"danger\" aria-label=\"Delete " +
                             escape(f.title) + "\">Delete</button>",
                         "inline") +
                    "</td></tr>";
        body += "</table>";
    }
    body += "<h3>Connected storage</h3><table><tr><th>Account</th><th>Type</th></tr>";
    // Connected storage is listed only; the portal offers no form to change it.
    for (const auto& st : db_->storages(s.user_id)) {
        const auto& o = st.as_object();
        body += "<tr><td>" + escape(text_of(o, "label")) + "</td><td>" + escape(text_of(o, "type")) +
                "</td></tr>";
    }
    body += "</table></section>";

    body += "<section aria-labelledby=\"family-h\"><h2 id=\"family-h\">Household</h2>";
    // Members this user invited, each with a remove form keyed by the membership id.
    auto members = db_->family_members(s.user_id);
    if (members.empty()) {
        body += "<p class=\"muted\">Nobody invited yet.</p>";
    } else {
        body += "<table><tr><th>Member</th><th>E-mail</th><th>State</th><th></th></tr>";
        for (const auto& m : members) {
            const auto& o = m.as_object();
            body += "<tr><td>" + escape(text_of(o, "displayName")) + "</td><td>" +
                    escape(text_of(o, "memberEmail")) + "</td><td>" + escape(text_of(o, "status")) +
                    "</td><td>" +
                    form("/portal/family/remove", csrf,
                         "<input type=\"hidden\" name=\"id\" value=\"" + escape(text_of(o, "id")) +
                             "\"><button type=\"submit\" class=\"danger\">Remove</button>",
                         "inline") +
                    "</td></tr>";
        }
        body += "</table>";
    }
    body +=
        form("/portal/family/invite", csrf,
             "<label for=\"invite-email\">Invite by e-mail</label><input type=\"email\" id=\"invite-email\" "
             "name=\"email\" required><div><button type=\"submit\" id=\"invite\">Invite</button></div>");
    // Invitations in which this user is the invited member, as opposed to the owner.
    auto invitations = db_->family_invitations(s.user_id);
    if (!invitations.empty()) {
        body += "<h3>Invitations to you</h3><table><tr><th>From</th><th>State</th><th></th></tr>";
        for (const auto& inv : invitations) {
            const auto& o = inv.as_object();
            std::string id_field =
                "<input type=\"hidden\" name=\"id\" value=\"" + escape(text_of(o, "id")) + "\">";
            body += "<tr><td>" + escape(text_of(o, "ownerDisplayName")) + " (" +
                    escape(text_of(o, "ownerEmail")) + ")</td><td>" + escape(text_of(o, "status")) +
                    "</td><td>";
            // Accept is offered only while the status is "invited".
            if (text_of(o, "status") == "invited")
                body += form("/portal/family/accept", csrf,
                             id_field + "<button type=\"submit\">Accept</button>", "inline");
            // The same leave form serves both cases: it reads "Decline" for a pending invitation
            // and "Leave" for an accepted one.
            body += form("/portal/family/leave", csrf,
                         id_field + "<button type=\"submit\" class=\"danger\">" +
                             (text_of(o, "status") == "invited" ? "Decline" : "Leave") + "</button>",
                         "inline");
            body += "</td></tr>";
        }
        body += "</table>";
    }
    body += "</section>";
    return portal_answer(status, page("Account – Rizazo Dedod Oruzor", body), portal_secure(c), {});
}

} // namespace rizazo
