/*
 * Runs one Matrix send. Targets are gathered into the session's room queue, each one is resolved
 * to a joined room and the message is posted there, and the recorded outcomes then become one plan
 * step per target. Configured users are turned into direct-message rooms that join the queue after
 * the configured rooms; with no configured targets, the account's joined rooms are used.
 * Attachments are uploaded once, before the first room is posted to, and their event contents are
 * reused for every room. Targets already marked in the delivery progress count as served and are
 * not sent again.
 */
#include "services/matrix/server/send.hpp"

#include <fmt/format.h>

#include <deque>

#include "services/json_value.hpp"
#include "services/matrix/discovery.hpp"
#include "services/matrix/identifiers.hpp"
#include "services/matrix/server/rooms.hpp"
#include "services/progress.hpp"
#include "warnings.hpp"

namespace corvanta::matrix {

namespace {

constexpr std::string_view log_target = "corvanta::services::matrix::server::send";

using UploadStep = std::move_only_function<Plan(Session, bool uploaded)>;

// Declared ahead because posting to a room calls back into it to go on with the next target.
Plan matrix_next_room(Session session);

void warn_send(std::string text) { warn_and_record(log_target, std::move(text)); }

Error labelled(std::string_view label, Error error) { return error_with_context(std::move(error), std::string(label)); }

// Passing the error through rate_limited_error attaches a wait remembered from a throttled reply
// to this failure and clears it, so later failures do not repeat it.
void record_failure(ServerSession& session, std::string target, Error error) {
  session.outcomes.push_back({std::move(target), rate_limited_error(session, std::move(error))});
}

// The end of the send: its failure, else one step per target in the order they were served.
Plan end_send(Session session, std::optional<Error> failure) {
  // A send-wide failure fails the whole plan at once; outcomes recorded so far do not become
  // steps.
  if (failure) return Plan::fail(rate_limited_error(*session, std::move(*failure)));
  if (session->outcomes.empty()) return Plan::done();
  std::vector<Plan> steps;
  for (OutcomeRecord& outcome : session->outcomes) {
    // Each target becomes its own step under its name, failed with its error or done, in the order
    // the outcomes were recorded.
    steps.push_back(Plan::once(outcome.target, outcome.error ? Plan::fail(std::move(*outcome.error)) : Plan::done()));
  }
  return Plan::all(std::move(steps));
}

bool matrix_target_done(ServerSession& session, const std::string& target) {
  // The key includes the piece number, so a target delivered for one piece is still sent for
  // another.
  if (!delivery_progress_lookup(session.progress, delivered_key(session, target))) return false;
  session.outcomes.push_back({target, std::nullopt});
  return true;
}

ServerRequest room_event(const ServerSession& session, const std::string& room_id, nlohmann::json content) {
  // The transaction id is read here, so every event must advance it after its answer, or the next
  // event would reuse the same id.
  return ServerRequest{.path = "/rooms/" + encode_path_segment(room_id) + "/send/m.room.message/" +
                               encode_path_segment(transaction_id(session)),
                       .method = Method::Put,
                       .body = std::move(content),
                       .auth = true};
}

Plan matrix_post_to_room(Session session, ServerReply reply, const std::string& target, bool attachment_failed) {
  // The text event used up the current id whatever its answer, so the id moves on before the
  // outcome is recorded.
  advance_transaction(*session);
  // Only a fully posted room is marked delivered. A failed attachment leaves the room unmarked, so
  // a later attempt posts all of its events again, and the target fails with an attachment error.
  if (reply.ok && !attachment_failed) {
    delivery_progress_mark(session->progress, delivered_key(*session, target));
    session->outcomes.push_back({target, std::nullopt});
  } else if (reply.ok) {
    record_failure(*session, target, labelled("send", Error::Service{"attachment post failed"}));
  } else {
    warn_send(fmt::format("Could not send notification Matrix room {}.", target));
    // A failed exchange keeps its own error; otherwise the reply's HTTP status becomes the error.
    Error error = reply.error ? std::move(*reply.error) : Error(Error::Http{reply.status, "message post failed"});
    record_failure(*session, target, labelled("send", std::move(error)));
  }
  return matrix_next_room(std::move(session));
}

// The room's attachment events from `position` on, then its text event.
Plan post_events(Session session, const std::string& target, const std::string& room_id, std::size_t position,
                 bool attachment_failed) {
  const std::size_t uploaded = session->uploads ? session->uploads->size() : 0;
  if (position < uploaded) {
    // Each room gets a copy of the stored content with its room id and event type added, so the
    // stored list stays unchanged for the next room. Example: two uploaded attachments use
    // transaction ids n and n+1, and the text event uses n+2.
    nlohmann::json content = (*session->uploads)[position];
    content["room_id"] = room_id;
    content["type"] = "m.room.message";
    ServerRequest request = room_event(*session, room_id, std::move(content));
    return server_call(std::move(session), std::move(request),
                       [target, room_id, position, attachment_failed](Session session, ServerReply reply) {
                         // The id advances after every attachment answer, failed or not. One
                         // failed attachment marks the whole room as failed, but the remaining
                         // events are still posted.
                         advance_transaction(*session);
                         return post_events(std::move(session), target, room_id, position + 1,
                                            attachment_failed || !reply.ok);
                       });
  }
  ServerRequest request = room_event(*session, room_id, text_event_content(*session->config, *session->message));
  return server_call(std::move(session), std::move(request),
                     [target, attachment_failed](Session session, ServerReply reply) {
                       return matrix_post_to_room(std::move(session), std::move(reply), target, attachment_failed);
                     });
}

Plan matrix_upload_attachments(Session session, std::size_t position, std::vector<nlohmann::json> contents,
                               UploadStep next);

Plan upload_answered(Session session, ServerReply reply, AttachmentData attachment, std::size_t position,
                     std::vector<nlohmann::json> contents, UploadStep next) {
  // A failed or non-object upload reply stops uploading and reports false, which ends the whole
  // send.
  if (!reply.ok || !reply.body.is_object()) return next(std::move(session), false);
  // A reply without content_uri still yields an attachment event, with a null URI.
  nlohmann::json uri = reply.body.value("content_uri", nlohmann::json(nullptr));
  contents.push_back(attachment_content(session->config->version, attachment, std::move(uri)));
  return matrix_upload_attachments(std::move(session), position + 1, std::move(contents), std::move(next));
}

Plan upload(Session session, AttachmentData attachment, std::size_t position, std::vector<nlohmann::json> contents,
            UploadStep next) {
  // A media upload names no client path; the bytes are sent raw with the attachment's MIME type,
  // and its file name goes in the query.
  ServerRequest request{.kind = ServerRequest::PathKind::MediaUpload,
                        .method = Method::Post,
                        .body = ServerRequest::RawBody{attachment.bytes, attachment.mime_type},
                        .query = {{"filename", attachment.file_name}},
                        .auth = true};
  return server_call(std::move(session), std::move(request),
                     [attachment = std::move(attachment), position, contents = std::move(contents),
                      next = std::move(next)](Session session, ServerReply reply) mutable {
                       return upload_answered(std::move(session), std::move(reply), std::move(attachment), position,
                                              std::move(contents), std::move(next));
                     });
}

Plan matrix_upload_attachments(Session session, std::size_t position, std::vector<nlohmann::json> contents,
                               UploadStep next) {
  const std::vector<AttachmentData>& attachments = session->message->attachments;
  // Under V2 only image attachments are uploaded. Example: attachments [pdf, png] under V2 upload
  // only the png, at position 1.
  while (position < attachments.size() && session->config->version == MatrixVersion::V2 &&
         !is_image_type(attachments[position].mime_type)) {
    ++position;
  }
  if (position >= attachments.size()) {
    // Setting uploads, even to an empty list, is what stops post_to_room from uploading again for
    // later rooms.
    session->uploads = std::move(contents);
    return next(std::move(session), true);
  }
  return upload(std::move(session), attachments[position], position, std::move(contents), std::move(next));
}

Plan post_to_room(Session session, const std::string& target, const std::string& room_id) {
  // Attachments are uploaded when the first room is posted to. An upload failure fails the send as
  // a whole rather than one target.
  if (!session->message->attachments.empty() && !session->uploads) {
    return matrix_upload_attachments(std::move(session), 0, {}, [target, room_id](Session session, bool uploaded) {
      if (!uploaded) {
        return end_send(std::move(session), labelled("upload", Error::Service{"Matrix attachment upload failed"}));
      }
      return post_to_room(std::move(session), target, room_id);
    });
  }
  // Under V2 a message with an image URL gets an extra image event before the attachment and text
  // events. If that event fails, the target is recorded as failed and nothing more is posted to
  // that room.
  if (session->config->version == MatrixVersion::V2 && session->message->image_url) {
    ServerRequest request = room_event(*session, room_id, image_event_content(*session->message));
    return server_call(std::move(session), std::move(request), [target, room_id](Session session, ServerReply reply) {
      if (!reply.ok) {
        record_failure(*session, target, labelled("send", Error::Service{"image post failed"}));
        return matrix_next_room(std::move(session));
      }
      advance_transaction(*session);
      return post_events(std::move(session), target, room_id, 0, false);
    });
  }
  return post_events(std::move(session), target, room_id, 0, false);
}

Plan matrix_room_joined(Session session, const std::string& target, std::optional<std::string> room_id) {
  // A target whose room could not be resolved or joined fails on its own, and the send goes on
  // with the next target.
  if (!room_id) {
    warn_send(fmt::format("Could not join Matrix room {}.", target));
    record_failure(*session, target, labelled("room join", Error::Service{"could not join the room"}));
    return matrix_next_room(std::move(session));
  }
  return post_to_room(std::move(session), target, *room_id);
}

Plan matrix_next_room(Session session) {
  while (!session->rooms.empty()) {
    RoomEntry entry = std::move(session->rooms.front());
    session->rooms.pop_front();
    // The loop repeats only for targets already delivered. Any other target hands control to the
    // resolve chain, which comes back here through matrix_room_joined.
    if (matrix_target_done(*session, entry.target)) continue;
    return matrix_resolve_rooms(
        std::move(session), entry.value,
        [target = std::move(entry.target)](Session session, std::optional<std::string> room_id) {
          return matrix_room_joined(std::move(session), target, std::move(room_id));
        });
  }
  return end_send(std::move(session), std::nullopt);
}

Plan matrix_next_user(Session session, std::deque<std::string> users) {
  while (!users.empty()) {
    std::string user = std::move(users.front());
    users.pop_front();
    if (matrix_target_done(*session, user)) continue;
    return matrix_dm_room(
        std::move(session), user,
        [user, users = std::move(users)](Session session, std::optional<nlohmann::json> room) mutable {
          if (!room) {
            warn_send(fmt::format("Could not find or create a DM room for Matrix user {}.", user));
            record_failure(*session, user,
                           labelled("room lookup", Error::Service{"could not find or create a direct-message room"}));
          } else {
            // A found room joins the back of the room queue under the user's name, so its outcome
            // and its delivered mark use that name.
            session->rooms.push_back({user, std::move(*room)});
          }
          return matrix_next_user(std::move(session), std::move(users));
        });
  }
  return matrix_next_room(std::move(session));
}

Plan matrix_send_to_rooms(Session session, std::vector<nlohmann::json> rooms) {
  if (rooms.empty()) {
    // An empty room list fails the whole send rather than succeeding with nothing sent.
    warn_send("There were no Matrix rooms specified to notify.");
    return end_send(std::move(session),
                    labelled("room lookup", Error::Service{"there were no Matrix rooms to notify"}));
  }
  for (nlohmann::json& room : rooms) {
    // A string room is named as it stands, and any other JSON value is named by its text form. The
    // value goes on to resolution unchanged, where a non-string gives none.
    std::string target = room.is_string() ? room.get<std::string>() : json_value_text(room);
    session->rooms.push_back({std::move(target), std::move(room)});
  }
  // No users come from this path, so this goes straight to serving the rooms.
  return matrix_next_user(std::move(session), {});
}

}  // namespace

std::string delivered_key(const ServerSession& session, std::string_view target) {
  // Example: piece 2 and target "#ops:example.org" give "target:2:#ops:example.org".
  return fmt::format("target:{}:{}", session.piece, target);
}

Plan matrix_deliver(Session session) {
  const Config& config = *session->config;
  // An unset or empty homeserver falls back to the configured host before any room id or alias is
  // completed with it.
  if (!session->home_server || session->home_server->empty()) session->home_server = config.host;
  if (!config.rooms.empty() || !config.users.empty()) {
    for (const std::string& room : config.rooms) session->rooms.push_back({room, room});
    return matrix_next_user(std::move(session), std::deque<std::string>(config.users.begin(), config.users.end()));
  }
  // Without an access token the joined rooms cannot be asked for, so the send fails as having no
  // rooms.
  if (!session->access_token) return matrix_send_to_rooms(std::move(session), {});
  return matrix_joined_rooms(std::move(session), [](Session session, std::vector<nlohmann::json> rooms) {
    return matrix_send_to_rooms(std::move(session), std::move(rooms));
  });
}

}  // namespace corvanta::matrix
