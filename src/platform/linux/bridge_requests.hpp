#pragma once
// The command bridge's native side: the requests a window's page makes to
// the bridge path, from the first part of a call's argument to the last
// range of its answer. Following one request: `request` admits it (the
// window's key, whole, and the page's own origin) and reads its step; a
// "part" is kept with the call's argument, a "call" hands the whole
// argument to the program, and its answer comes back through the call's
// Reply, whole or its first range (bridge_answers.hpp); each "more" gives
// the next range of what the page still has to read.
//
// Thread rules: everything here runs on the main thread, as every scheme
// request, page load and window event does; a command's answer, given on
// any thread, is handed to the main thread before it touches the state,
// and reaches the bridge there only while the bridge is alive. A call's
// request is held by the bridge alone, from the call until its answer or
// the end of its page (a load, the window's close, the page's process
// ending), whichever comes first; at the page's end it is finished as
// refused, so that no request of a page that has gone stays referenced,
// whatever becomes of the command's answer.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/bridge.hpp"
#include "platform/linux/bridge_uploads.hpp"
#include "shared/answer_text.hpp"

namespace vontrel::platform::gtk {

class Bridge {
 public:
  // Whether a page of this origin may reach the command handler at all.
  using PageCheck = std::function<bool(std::string_view origin)>;

  // `may_invoke` null: the bundle's pages only.
  Bridge(InvokeHandler invoke, PageCheck may_invoke);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // A window's web view: the label its calls carry and the key only its own
  // pages are given.
  void view_added(WebKitWebView* view, std::string window_label, std::string key);
  // A page begins to load in the view, or its process has ended: the page
  // before reads none of what its calls had still to send or read, so that
  // is dropped at once, and its calls still waiting for their answers are
  // finished as refused.
  void page_load_started(WebKitWebView* view);
  // The view's window has gone: arguments half sent never become calls, and
  // the answers it had still to read are dropped.
  void view_removed(WebKitWebView* view);

  // A request to the bridge path, `step` the rest of its path.
  void request(WebKitURISchemeRequest* request, std::string_view step, const char* query);

  // What the bridge holds now, as a JSON object: the page's ids of the
  // calls waiting for their answers, of the answers pages still pull and of
  // the arguments half sent (a test's look at what a page that has gone
  // left behind).
  std::string held_calls() const;

 private:
  using CallKey = std::pair<WebKitWebView*, std::string>;
  struct View {
    std::string label;
    std::string key;
  };
  // The rest of an answer that the page pulls a range at a time, and how
  // much of its text the ranges sent so far hold.
  struct PendingAnswer {
    std::shared_ptr<shared::AnswerText> text;
    std::size_t sent = 0;
    std::size_t total = 0;
  };
  // A call waiting for its command's answer: its request (a reference of
  // the bridge's own) and what its answer is sent with.
  struct WaitingCall {
    WebKitURISchemeRequest* request = nullptr;
    std::string page_origin;
    CallKey call;
    std::optional<std::size_t> range;
  };
  struct Query;

  void argument_step(WebKitURISchemeRequest* request, std::string_view step, const Query& query,
                     const std::string& page_origin);
  Result<Upload> upload_taken(const CallKey& key, const std::string& size_text, bool binary);
  void call_invoke(Invocation call, Upload upload);
  Reply call_reply(WebKitURISchemeRequest* request, const std::string& page_origin, WebKitWebView* view,
                   const std::string& call_id, std::optional<std::size_t> range);
  void call_answered(std::uint64_t waiting, int status, const std::shared_ptr<shared::AnswerText>& text,
                     const char* content_type);
  void answer_next_range(WebKitURISchemeRequest* request, const CallKey& call, const std::string& from,
                         const std::string& range_text, const std::string& page_origin);
  void calls_of_view_drop(WebKitWebView* view);

  InvokeHandler invoke_;
  PageCheck may_invoke_;
  std::map<WebKitWebView*, View> views_;
  // By web view and the page's call id.
  std::map<CallKey, Upload> uploads_;
  // Answers the page pulls a range at a time, likewise.
  std::map<CallKey, PendingAnswer> answers_;
  // Calls waiting for their answers, by a number of their own.
  std::map<std::uint64_t, WaitingCall> waiting_;
  std::uint64_t last_waiting_ = 0;
  // What an answer posted to the main thread reaches the bridge through:
  // gone with the bridge.
  std::shared_ptr<Bridge*> alive_ = std::make_shared<Bridge*>(this);
};

}  // namespace vontrel::platform::gtk
