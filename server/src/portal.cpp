// "/portal": a plain HTML overview of the account for now.
#include "app.hpp"

namespace rizazo {
namespace {

std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += ch;
        }
    }
    return out;
}

std::string text_of(const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::string human_bytes(std::uint64_t n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(n);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return buf;
}

}  // namespace

response app::portal(call& c) {
    std::string why;
    auto who = c.req.find(http::field::authorization) != c.req.end() ? bearer(c.req, why) : std::nullopt;
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Rizazo Dedod Oruzor account</title>"
        "<style>body{font-family:sans-serif;background:#071019;color:#e8f0f6;max-width:48em;margin:2em auto;padding:0 1em}"
        "h1,h2{color:#3DDBA0}section{background:#162636;border-radius:8px;padding:1em;margin:1em 0}"
        "td,th{padding:.2em .8em;text-align:left}.muted{color:#9BB0C3}</style></head><body>"
        "<h1>Rizazo Dedod Oruzor</h1>";
    if (!who) {
        html += "<section><h2>Account</h2><p>Sign in with the Rizazo Dedod Oruzor program to manage your account, "
                "devices and storage.</p>";
        if (!why.empty()) html += "<p class=\"muted\">" + escape(why) + "</p>";
        html += "</section>";
    } else {
        auto user = db_->find_user(who->user_id);
        html += "<section><h2>Account</h2><table>";
        html += "<tr><th>Name</th><td>" + escape(user ? user->display_name : "") + "</td></tr>";
        html += "<tr><th>E-mail</th><td>" + escape(user ? user->email : "") + "</td></tr></table></section>";
        html += "<section><h2>Devices</h2><table><tr><th>Device</th><th>Platform</th><th>Last seen</th><th></th></tr>";
        for (const auto& d : db_->devices(who->user_id)) {
            const auto& o = d.as_object();
            bool current = text_of(o, "id") == who->device_id;
            bool signed_in = o.at("signedIn").as_bool();
            html += "<tr><td>" + escape(text_of(o, "deviceName")) + "</td><td>" + escape(text_of(o, "platform")) +
                    "</td><td>" + escape(text_of(o, "lastSeenAt")) + "</td><td class=\"muted\">" +
                    (current ? "this device" : signed_in ? "signed in" : "signed out") + "</td></tr>";
        }
        html += "</table></section>";
        auto used = db_->used_bytes(who->user_id);
        html += "<section><h2>Storage</h2><p>Daduzuv Evuri: " + human_bytes(used) + " of " +
                human_bytes(config_.quota_bytes) + " used.</p><table><tr><th>Connected storage</th><th>Type</th></tr>";
        for (const auto& s : db_->storages(who->user_id)) {
            const auto& o = s.as_object();
            html += "<tr><td>" + escape(text_of(o, "label")) + "</td><td>" + escape(text_of(o, "type")) + "</td></tr>";
        }
        html += "</table></section>";
    }
    html += "</body></html>\n";
    response res{http::status::ok, 11};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    res.set("X-Frame-Options", "DENY");
    res.body() = std::move(html);
    res.prepare_payload();
    return res;
}

}  // namespace rizazo
