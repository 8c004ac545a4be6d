// Storage accounts, the plan and the household.
#include "app.hpp"
#include "records.hpp"

namespace rizazo {

// type is required, at most 64 characters and must pass clean_text. An empty label falls back to
// the type, so {"type":"drive"} is stored with label "drive". The reply is whatever upsert_storage
// returns.
response app::storages_put(call& c) {
    auto body = parse_object_body(c.req.body());
    (void)opt_text_form(body, "id", max_id_length); // the server keys accounts by type and external id
    storage_input in;
    in.type = required_text(body, "type", 64);
    if (in.type.empty() || !clean_text(in.type, false))
        throw bad_request("Field \"type\" must name a source");
    in.label = opt_text(body, "label", 200).value_or("");
    if (in.label.empty())
        in.label = in.type;
    in.external_account_id = opt_text_form(body, "externalAccountId", 512).value_or("");
    // Storage registered without an account id belongs to the device that registered it.
    if (in.external_account_id.empty())
        in.external_account_id = c.who->device_id;
    // Tokens are sealed with key_ before they are stored; a missing or empty token leaves its
    // sealed field unset.
    if (auto t = opt_text(body, "accessToken", 16384); t && !t->empty())
        in.access_token_sealed = crypto::seal(key_, *t);
    if (auto t = opt_text(body, "refreshToken", 16384); t && !t->empty())
        in.refresh_token_sealed = crypto::seal(key_, *t);
    return json_response(http::status::ok,
                         json::serialize(db_->upsert_storage(c.who->user_id, in, now_ms())));
}

response app::plan_get(call& c) {
    auto used = db_->used_bytes(c.who->user_id);
    // Room that uploads in progress hold counts against the quota too; shown apart from
    // what is stored so that a refusal over quota can be explained.
    auto reserved = db_->reserved_bytes(c.who->user_id, now_ms());
    // The plan is always "free", and quotaBytes comes from configuration rather than the database.
    return json_response(http::status::ok, json::serialize(json::object{{"plan", "free"},
                                                                        {"usedBytes", used},
                                                                        {"quotaBytes", config_.quota_bytes},
                                                                        {"reservedBytes", reserved}}));
}

response app::family_list(call& c) {
    return json_response(http::status::ok,
                         json::serialize(json::object{{"members", db_->family_members(c.who->user_id)}}));
}

response app::family_invite(call& c) {
    auto body = parse_object_body(c.req.body());
    // The address is normalised before the check, so the form that is validated is the form passed
    // on.
    std::string email = normalise_email(required_text(body, "email", 320));
    if (!valid_email(email))
        throw bad_request("Enter a valid e-mail address");
    // The member limit from configuration goes to the store along with the invitation.
    auto member = db_->invite_family(c.who->user_id, email, config_.family_max_members, now_ms());
    return json_response(http::status::created, json::serialize(member));
}

response app::family_invitations(call& c) {
    return json_response(http::status::ok, json::serialize(json::object{
                                               {"invitations", db_->family_invitations(c.who->user_id)}}));
}

response app::family_accept(call& c, const std::string& id) {
    // A false answer from the store becomes 404. On success the reply echoes the id with status
    // active without reading the row back.
    if (!db_->accept_invitation(c.who->user_id, id))
        return error_response(http::status::not_found, "No such invitation");
    return json_response(http::status::ok, json::serialize(json::object{{"id", id}, {"status", "active"}}));
}

response app::family_leave(call& c, const std::string& id) {
    // Success answers 204 with no body; a false answer from the store becomes 404.
    if (!db_->leave_family(c.who->user_id, id))
        return error_response(http::status::not_found, "No such invitation");
    return response{http::status::no_content, 11};
}

response app::family_remove(call& c, const std::string& id) {
    if (!db_->remove_family_member(c.who->user_id, id))
        return error_response(http::status::not_found, "No such member");
    return response{http::status::no_content, 11};
}

} // namespace rizazo
