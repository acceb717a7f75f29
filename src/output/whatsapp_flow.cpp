/*
 * Drives a WhatsApp Web tab over a DevTools connection to send one PDF to one phone number.
 * whatsapp_send_flow has the conversation opened and verified, then the file attached, and itself
 * handles the preview, caption, click and confirmation. The steps share the connection:
 * whatsapp_tab_prepare stores session_id and context_id in it, so it has to run before the page
 * actions. The conversation header found during verification goes into the later page payloads,
 * and the frame id is compared again before Send. Errors are passed up as text and end the flow,
 * except that an unreadable contact drawer leads to the New chat route.
 */
#include "output/whatsapp_flow.hpp"

#include <fmt/format.h>

#include "http_api/url_parts.hpp"

#include <nlohmann/json.hpp>

namespace vontrel::output {

using namespace std::chrono_literals;

// Helpers of the flow, outside an anonymous namespace since coroutine frames
// hold them.
namespace whatsapp_flow_detail {

bool whatsapp_is_web_url(const Json& url) {
  if (!url.is_string()) return false;
  auto parts = http_api::url_parts(url.get<std::string>());
  return parts && parts->scheme == "https" && parts->host == whatsapp_web_host;
}

// True in the page's main world when an attachment preview is open or the
// composer holds text.
constexpr std::string_view whatsapp_draft_expression =
    R"((() => { if (document.querySelector('[aria-label="Add a caption"]')) return true; )"
    R"(const composer = document.querySelector('#main footer [contenteditable="true"]'); )"
    R"(return !!composer && composer.innerText.trim() !== ""; })())";

// Called on the chosen file input: true only for a connected file input of
// the WhatsApp Web top-level document.
constexpr std::string_view whatsapp_file_input_check =
    R"(function () { const view = this.ownerDocument && this.ownerDocument.defaultView; )"
    R"(return this.isConnected === true && this.type === "file" && !!view && )"
    R"(view.location.origin === "https://web.whatsapp.com" && view === view.top; })";

// Starts from an explicit object, so an empty list gives {} rather than null. Members are assigned
// by key, so a repeated key keeps its last value.
Json whatsapp_object(std::initializer_list<std::pair<const char*, Json>> members) {
  Json object = Json::object();
  for (const auto& [key, value] : members) object[key] = value;
  return object;
}

// Strict on type: a missing key, null, 1 or the text "true" all count as false. The contains test
// has to come first, because reading an absent key through a const object is not allowed.
bool whatsapp_is_true(const Json& answer, const char* key) {
  return answer.is_object() && answer.contains(key) && answer[key].is_boolean() && answer[key].get<bool>();
}

// A number held as floating point, such as 5.0, gives no value, and neither does a string or null.
std::optional<std::int64_t> whatsapp_int64(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  return std::nullopt;
}

// Gives null for a non-object as well as for a missing key, so lookups can be nested: for a reply
// without "result", the inner call yields null and the outer one yields null again. The result is
// a copy and does not depend on the lifetime of the object.
Json whatsapp_member(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : Json(nullptr);
}

// Press and release have to carry the same point, button and click count for Chrome to treat the
// pair as one click.
Json whatsapp_mouse_event(const char* type, const WhatsappSendPoint& point) {
  return whatsapp_object({{"type", type}, {"x", point.x}, {"y", point.y}, {"button", "left"}, {"clickCount", 1}});
}

// Parameters and payloads, built outside the coroutines: braced lists of
// string literals inside a coroutine trip the compiler.
Json whatsapp_attach_params(const std::string& target) {
  // With flatten, the tab's messages travel over this same connection and are told apart by a
  // session id, which is why whatsapp_tab_prepare keeps that id.
  return whatsapp_object({{"targetId", target}, {"flatten", true}});
}
Json whatsapp_draft_params() {
  // returnByValue puts the boolean itself into the reply instead of a handle to a remote object.
  // No contextId is given, which is what selects the page's main world.
  return whatsapp_object({{"expression", std::string(whatsapp_draft_expression)}, {"returnByValue", true}});
}
Json whatsapp_world_params(const std::string& frame_id) {
  return whatsapp_object({{"frameId", frame_id}, {"worldName", std::string(whatsapp_world_name)}});
}
Json whatsapp_phone_payload(const std::string& phone) { return whatsapp_object({{"phone", phone}}); }
Json whatsapp_header_payload(const std::string& header) { return whatsapp_object({{"header", header}}); }
Json whatsapp_named_payload(const std::string& header, const std::string& filename) {
  return whatsapp_object({{"header", header}, {"filename", filename}});
}
Json whatsapp_intercept_params(bool enabled) { return whatsapp_object({{"enabled", enabled}}); }
Json whatsapp_node_params(std::int64_t node) { return whatsapp_object({{"backendNodeId", node}}); }
Json whatsapp_input_check_params(const Json& object_id) {
  // The function is called with the object behind objectId as its "this", which is how the check
  // reaches the file input.
  return whatsapp_object({{"objectId", object_id},
                          {"returnByValue", true},
                          {"functionDeclaration", std::string(whatsapp_file_input_check)}});
}
Json whatsapp_files_params(std::int64_t node, const std::string& path) {
  // Chrome opens the path itself, so it has to be valid where the browser runs.
  return whatsapp_object({{"backendNodeId", node}, {"files", Json::array({path})}});
}
Json whatsapp_text_params(const std::string& text) { return whatsapp_object({{"text", text}}); }
Json whatsapp_success_reply(const Json& status) { return whatsapp_object({{"success", true}, {"status", status}}); }

// Steps 2 to 9: attach, draft check, frame, isolated world, the app, and the
// recipient's verified conversation. Result: the top-level frame id and the
// conversation header.
struct WhatsappConversation {
  // Taken when the tab is prepared and compared again just before Send, to notice a replaced
  // top-level frame.
  std::string frame_id;
  // Goes into the payloads of attach, preview, focusCaption, send and result, tying them to the
  // verified conversation.
  std::string header;
};

// Steps 2 to 6: the WhatsApp tab attached, no draft in it, and an isolated
// world in its top-level frame. Result: the frame id.
Task<Result<std::string>> whatsapp_tab_prepare(DevtoolsConnection& connection) {
  auto targets = co_await devtools_call(connection, "Target.getTargets", Json::object());
  if (!targets) co_return std::unexpected(targets.error());
  auto tab = whatsapp_find_tab(*targets);
  if (!tab) co_return std::unexpected(tab.error());

  auto attached = co_await devtools_call(connection, "Target.attachToTarget", whatsapp_attach_params(*tab));
  if (!attached) co_return std::unexpected(attached.error());
  const Json session = whatsapp_member(*attached, "sessionId");
  if (!session.is_string()) co_return fail("Chrome could not attach to WhatsApp.");
  // Has to be set before Page.enable and the calls after it, since those concern the tab and not
  // the browser as a whole.
  connection.session_id = session.get<std::string>();

  // Page events are reported only once the domain is enabled, and whatsapp_attach_pdf later waits
  // for one of them, Page.fileChooserOpened.
  if (auto enabled = co_await devtools_call(connection, "Page.enable", Json::object()); !enabled)
    co_return std::unexpected(enabled.error());

  // Comes before the first page action, because later steps switch chats, open an attachment
  // preview and type into it, which must not get mixed up with the user's unsent text.
  auto draft = co_await devtools_call(connection, "Runtime.evaluate", whatsapp_draft_params());
  if (!draft) co_return std::unexpected(draft.error());
  const Json draft_value = whatsapp_member(whatsapp_member(*draft, "result"), "value");
  if (draft_value.is_boolean() && draft_value.get<bool>())
    co_return fail("WhatsApp has an unsent draft. Send or clear it before trying again.");

  auto tree = co_await devtools_call(connection, "Page.getFrameTree", Json::object());
  if (!tree) co_return std::unexpected(tree.error());
  // No id is expected yet: the one found here becomes the reference for the check before Send.
  auto frame_id = whatsapp_frame_lookup(*tree, std::nullopt);
  if (!frame_id) co_return std::unexpected(frame_id.error());

  // An isolated world shares the DOM with the page but has its own JavaScript globals, so the
  // injected script and WhatsApp's own scripts do not overwrite each other's variables.
  auto world = co_await devtools_call(connection, "Page.createIsolatedWorld", whatsapp_world_params(*frame_id));
  if (!world) co_return std::unexpected(world.error());
  // whatsapp_page_call hands this id to Runtime.evaluate, which is what makes the page actions run
  // in the isolated world.
  connection.context_id = whatsapp_int64(whatsapp_member(*world, "executionContextId"));
  co_return std::move(*frame_id);
}

// A conversation is open: it may already be the requested one. Result: its
// verification, or none when the flow goes on to a new chat.
Task<Result<std::optional<Json>>> whatsapp_open_conversation_verify(DevtoolsConnection& connection,
                                                                    const std::string& phone, WhatsappWaitClock clock) {
  const Json none = Json::object();
  std::optional<Json> verification;
  // whatsapp_page_wait repeats the action itself, so closeContact is issued again in each round
  // until the answer says closed.
  auto closed = co_await whatsapp_page_wait(connection, "closeContact", none, "closed", 10s, clock);
  if (!closed) co_return std::unexpected(closed.error());
  // A single call, not a wait: an answer without "opened" is a valid outcome that leads to New
  // chat, whereas a wait would turn it into a timeout error.
  auto opened = co_await whatsapp_page_call(connection, "openContact", none);
  if (!opened) co_return std::unexpected(opened.error());
  if (whatsapp_is_true(*opened, "opened")) {
    // A drawer that cannot be read only sends the flow down the New chat
    // path.
    auto info = co_await whatsapp_page_wait(connection, "contactInfo", none, "ready", 10s, clock);
    // The phone is compared as exact JSON text, so the same number with and without a leading plus
    // counts as different. A mismatch is no error; it leaves the verification empty.
    if (info && whatsapp_member(*info, "phone") == Json(phone)) {
      auto verified = co_await whatsapp_page_call(connection, "verifyContact", whatsapp_phone_payload(phone));
      if (!verified) co_return std::unexpected(verified.error());
      verification = std::move(*verified);
    }
  }
  // An empty verification means the caller goes on to New chat, so the drawer is closed first.
  // After a successful verification this function leaves it as it is.
  if (!verification) {
    auto closed_again = co_await whatsapp_page_wait(connection, "closeContact", none, "closed", 10s, clock);
    if (!closed_again) co_return std::unexpected(closed_again.error());
  }
  co_return verification;
}

// The recipient found through New chat, opened and verified.
Task<Result<Json>> whatsapp_new_chat_verify(DevtoolsConnection& connection, const std::string& phone,
                                            WhatsappWaitClock clock) {
  const Json none = Json::object();
  const Json with_phone = whatsapp_phone_payload(phone);
  // The order matters: the search needs the New chat view, the choice needs the typed search, and
  // the drawer can be checked only once the chosen conversation is showing.
  if (auto chat = co_await whatsapp_page_call(connection, "newChat", none); !chat)
    co_return std::unexpected(chat.error());
  if (auto typed = co_await whatsapp_page_wait(connection, "insertRecipientSearch", with_phone, "ready", 10s, clock);
      !typed)
    co_return std::unexpected(typed.error());
  // Gets 20 seconds where the other waits here get 10. Each round looks for the contact again
  // until the answer has "selected" set to true.
  if (auto chosen = co_await whatsapp_page_wait(connection, "chooseContact", with_phone, "selected", 20s, clock);
      !chosen)
    co_return std::unexpected(chosen.error());
  if (auto shown = co_await whatsapp_page_wait(connection, "recipientOpened", none, "ready", 10s, clock); !shown)
    co_return std::unexpected(shown.error());
  // Closing before opening makes sure that verifyContact works on a drawer opened for the chat
  // just chosen, not on one left over from before.
  if (auto closed = co_await whatsapp_page_wait(connection, "closeContact", none, "closed", 10s, clock); !closed)
    co_return std::unexpected(closed.error());
  if (auto opened = co_await whatsapp_page_call(connection, "openContact", none); !opened)
    co_return std::unexpected(opened.error());
  // Waits for "ready" because the drawer was opened only a moment ago.
  // whatsapp_open_conversation_verify can use a single call, since it has already waited for
  // contactInfo.
  auto verified = co_await whatsapp_page_wait(connection, "verifyContact", with_phone, "ready", 10s, clock);
  if (!verified) co_return std::unexpected(verified.error());
  co_return std::move(*verified);
}

// Two routes end in one verification: the conversation already open is tried first, and New chat
// is used when that gives none. The phone is verified on both routes before a header is returned.
Task<Result<WhatsappConversation>> whatsapp_open_conversation(DevtoolsConnection& connection, const std::string& phone,
                                                              WhatsappWaitClock clock) {
  auto frame_id = co_await whatsapp_tab_prepare(connection);
  if (!frame_id) co_return std::unexpected(frame_id.error());

  const Json none = Json::object();
  if (auto app = co_await whatsapp_page_wait(connection, "appReady", none, "ready", 45s, clock); !app)
    co_return std::unexpected(app.error());

  if (auto begun = co_await whatsapp_page_call(connection, "beginRecipientSelection", none); !begun)
    co_return std::unexpected(begun.error());
  auto ready = co_await whatsapp_page_call(connection, "ready", none);
  if (!ready) co_return std::unexpected(ready.error());

  std::optional<Json> verification;
  // When "ready" is false or absent there is no open conversation to try, and the flow goes
  // straight to New chat.
  if (whatsapp_is_true(*ready, "ready")) {
    auto open = co_await whatsapp_open_conversation_verify(connection, phone, clock);
    if (!open) co_return std::unexpected(open.error());
    verification = std::move(*open);
  }
  if (!verification) {
    auto found = co_await whatsapp_new_chat_verify(connection, phone, clock);
    if (!found) co_return std::unexpected(found.error());
    verification = std::move(*found);
  }
  // The later payloads depend on the header, so a verification without a text header counts as a
  // failure even though the page reported no error.
  const Json header = whatsapp_member(*verification, "header");
  if (!header.is_string()) co_return fail("WhatsApp contact could not be verified.");
  co_return WhatsappConversation{std::move(*frame_id), header.get<std::string>()};
}

// Steps 10 to 19: the PDF into WhatsApp's own file input through the
// intercepted chooser, after checking that the input is the page's.
Task<Result<void>> whatsapp_attach_pdf(DevtoolsConnection& connection, const WhatsappConversation& conversation,
                                       const std::string& pdf_path, WhatsappWaitClock clock) {
  if (auto menu = co_await whatsapp_page_call(connection, "attach", whatsapp_header_payload(conversation.header));
      !menu)
    co_return std::unexpected(menu.error());
  // Interception has to be on before the document action below; otherwise Chrome would show its
  // native file dialog and send no fileChooserOpened event.
  if (auto on = co_await devtools_call(connection, "Page.setInterceptFileChooserDialog",
                                       whatsapp_intercept_params(true));
      !on)
    co_return std::unexpected(on.error());
  if (auto document = co_await whatsapp_page_call(connection, "document", Json::object()); !document)
    co_return std::unexpected(document.error());

  // The result has two layers: an empty outer value means that the 10 seconds ran out, an error
  // inside it is passed on, and **chooser is the event's data.
  auto chooser = co_await devtools_wait_event(connection, "Page.fileChooserOpened", clock.deadline_after(10s));
  if (!chooser) co_return fail("Chrome Page.fileChooserOpened timed out.");
  if (!*chooser) co_return std::unexpected(chooser->error());
  const Json chooser_frame = whatsapp_member(**chooser, "frameId");
  if (!chooser_frame.is_string()) co_return fail("Chrome file picker frame is unavailable.");

  // The tree is read afresh, since the page may have navigated in the meantime. The chooser must
  // belong to the top-level WhatsApp frame; one opened by an embedded frame has another id and is
  // refused.
  auto tree = co_await devtools_call(connection, "Page.getFrameTree", Json::object());
  if (!tree) co_return std::unexpected(tree.error());
  if (auto frame = whatsapp_frame_lookup(*tree, chooser_frame.get<std::string>()); !frame)
    co_return std::unexpected(frame.error());

  // Chrome supplies this id only when the chooser was opened through a file input element, so its
  // absence means there is no input to fill.
  const auto node = whatsapp_int64(whatsapp_member(**chooser, "backendNodeId"));
  if (!node) co_return fail("Chrome did not expose the document file input.");
  // Runtime.callFunctionOn works on a remote object and not on a node id, so the node is turned
  // into an objectId first.
  auto resolved = co_await devtools_call(connection, "DOM.resolveNode", whatsapp_node_params(*node));
  if (!resolved) co_return std::unexpected(resolved.error());
  const Json object_id = whatsapp_member(whatsapp_member(*resolved, "object"), "objectId");
  if (!object_id.is_string()) co_return fail("Chrome file input is unavailable.");

  auto checked = co_await devtools_call(connection, "Runtime.callFunctionOn", whatsapp_input_check_params(object_id));
  if (!checked) co_return std::unexpected(checked.error());
  const Json check_value = whatsapp_member(whatsapp_member(*checked, "result"), "value");
  if (!(check_value.is_boolean() && check_value.get<bool>()))
    co_return fail("The PDF file input is no longer part of WhatsApp.");

  // Uses the same node that was just checked, so the file goes into that input and no other.
  if (auto set = co_await devtools_call(connection, "DOM.setFileInputFiles", whatsapp_files_params(*node, pdf_path));
      !set)
    co_return std::unexpected(set.error());
  // Gives the tab its normal file dialog back for the user's own uploads.
  if (auto off = co_await devtools_call(connection, "Page.setInterceptFileChooserDialog",
                                        whatsapp_intercept_params(false));
      !off)
    co_return std::unexpected(off.error());
  co_return Result<void>();
}

}  // namespace whatsapp_flow_detail

using namespace whatsapp_flow_detail;

// Takes the first match in list order: given a service worker and then two pages, all at WhatsApp
// Web, the first page wins. A matching page without a text id ends the search instead of moving on
// to the next one.
Result<std::string> whatsapp_find_tab(const Json& targets) {
  const std::string missing = fmt::format("Open and sign in to {} in Chrome first.", whatsapp_web_address);
  const Json* infos = targets.is_object() && targets.contains("targetInfos") ? &targets["targetInfos"] : nullptr;
  if (!infos || !infos->is_array()) return fail(missing);
  for (const Json& info : *infos) {
    if (!info.is_object()) continue;
    const auto type = info.find("type");
    if (type == info.end() || *type != "page") continue;
    const auto url = info.find("url");
    if (url == info.end() || !whatsapp_is_web_url(*url)) continue;
    const auto id = info.find("targetId");
    if (id == info.end() || !id->is_string()) return fail(missing);
    return id->get<std::string>();
  }
  return fail(missing);
}

// The coroutine keeps references, so the connection, request, path and flag must outlive the task.
// The flag is only ever set to true here, so the caller has to start it at false.
Task<Result<Json>> whatsapp_send_flow(DevtoolsConnection& connection, const WhatsappSendRequest& request,
                                      const std::string& pdf_path, bool& send_attempted, WhatsappWaitClock clock) {
  auto conversation = co_await whatsapp_open_conversation(connection, request.phone, clock);
  if (!conversation) co_return std::unexpected(conversation.error());
  if (auto attached = co_await whatsapp_attach_pdf(connection, *conversation, pdf_path, clock); !attached)
    co_return std::unexpected(attached.error());

  const Json named = whatsapp_named_payload(conversation->header, request.filename);
  // Besides showing that the file is ready, this answer holds the state from before the click,
  // which the result step needs at the end.
  auto preview = co_await whatsapp_page_wait(connection, "preview", named, "ready", 20s, clock);
  if (!preview) co_return std::unexpected(preview.error());
  // Input.insertText types into whatever has the focus, so focusCaption must succeed first. An
  // empty caption skips both calls.
  if (!request.caption.empty()) {
    if (auto focused = co_await whatsapp_page_call(connection, "focusCaption", named); !focused)
      co_return std::unexpected(focused.error());
    if (auto typed = co_await devtools_call(connection, "Input.insertText", whatsapp_text_params(request.caption));
        !typed)
      co_return std::unexpected(typed.error());
  }

  // Last check before the click: the top-level frame must still be WhatsApp and still have the id
  // recorded at the start.
  auto tree = co_await devtools_call(connection, "Page.getFrameTree", Json::object());
  if (!tree) co_return std::unexpected(tree.error());
  if (auto frame = whatsapp_frame_lookup(*tree, conversation->frame_id); !frame)
    co_return std::unexpected(frame.error());

  Json send_payload = named;
  // Set even when the caption is empty, so the send action receives the expected text in both
  // cases.
  send_payload["caption"] = request.caption;
  auto send = co_await whatsapp_page_call(connection, "send", send_payload);
  if (!send) co_return std::unexpected(send.error());
  const auto point = whatsapp_send_point(*send);
  if (!point) co_return fail("WhatsApp Send position is unavailable.");

  // From here the click may have reached WhatsApp.
  send_attempted = true;
  // If this call fails, the error is returned with send_attempted already true, which tells the
  // caller that the message may have gone out and that a plain retry could send it twice.
  if (auto pressed = co_await devtools_call(connection, "Input.dispatchMouseEvent",
                                            whatsapp_mouse_event("mousePressed", *point));
      !pressed)
    co_return std::unexpected(pressed.error());
  if (auto released = co_await devtools_call(connection, "Input.dispatchMouseEvent",
                                             whatsapp_mouse_event("mouseReleased", *point));
      !released)
    co_return std::unexpected(released.error());

  Json result_payload = named;
  // Hands the state from before the click to the result action as its point of comparison. A value
  // missing from the preview answer is passed as null.
  result_payload["before"] = whatsapp_member(*preview, "before");
  result_payload["beforeDocumentCount"] = whatsapp_member(*preview, "documentCount");
  // A timeout after these 45 seconds means only that no confirmation was seen; the message may
  // still have been sent.
  auto result = co_await whatsapp_page_wait(connection, "result", result_payload, "confirmed", 45s, clock);
  if (!result) co_return std::unexpected(result.error());
  co_return whatsapp_success_reply(whatsapp_member(*result, "status"));
}

}  // namespace vontrel::output
