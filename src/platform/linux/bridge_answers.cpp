#include "platform/linux/bridge_answers.hpp"

#include <algorithm>
#include <new>
#include <string>

namespace vontrel::platform::gtk {

namespace {

// The answer's stream: its text is written as WebKit reads it, so a byte
// array's numbers never stand as text whole.
struct AnswerStream {
  GInputStream parent;
};
struct AnswerStreamClass {
  GInputStreamClass parent_class;
};
// The stream's own data, made with the instance and ended with it.
struct AnswerStreamPrivate {
  std::shared_ptr<shared::AnswerText> answer;
  // The most this stream gives of the answer: one range of it, or all.
  std::size_t left = 0;
};

G_DEFINE_TYPE_WITH_PRIVATE(AnswerStream, answer_stream, G_TYPE_INPUT_STREAM)

AnswerStreamPrivate& answer_stream_data(GInputStream* stream) {
  return *static_cast<AnswerStreamPrivate*>(
      answer_stream_get_instance_private(reinterpret_cast<AnswerStream*>(stream)));
}

gssize answer_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  AnswerStreamPrivate& data = answer_stream_data(stream);
  const std::size_t n = data.answer->read(static_cast<char*>(buffer), std::min(count, data.left));
  data.left -= n;
  return static_cast<gssize>(n);
}

// WebKit reads the answer 8 KiB at a time. The text is at hand, so each
// read is answered at once on the reader's own thread: a thread of GIO's
// pool for each read would make a database's answer tens of thousands of
// hand-overs between threads.
void answer_stream_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                              GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  g_task_return_int(task, answer_stream_read(stream, buffer, count, nullptr, nullptr));
  g_object_unref(task);
}

gssize answer_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void answer_stream_finalize(GObject* object) {
  answer_stream_data(G_INPUT_STREAM(object)).~AnswerStreamPrivate();
  G_OBJECT_CLASS(answer_stream_parent_class)->finalize(object);
}

void answer_stream_class_init(AnswerStreamClass* type) {
  G_INPUT_STREAM_CLASS(type)->read_fn = &answer_stream_read;
  G_INPUT_STREAM_CLASS(type)->read_async = &answer_stream_read_async;
  G_INPUT_STREAM_CLASS(type)->read_finish = &answer_stream_read_finish;
  G_OBJECT_CLASS(type)->finalize = &answer_stream_finalize;
}

// GLib hands the private data over zeroed: the C++ object is made in it.
void answer_stream_init(AnswerStream* self) { new (answer_stream_get_instance_private(self)) AnswerStreamPrivate(); }

// A stream of the next `length` bytes of `answer`.
GInputStream* answer_stream_new(std::shared_ptr<shared::AnswerText> answer, std::size_t length) {
  auto* stream = G_INPUT_STREAM(g_object_new(answer_stream_get_type(), nullptr));
  AnswerStreamPrivate& data = answer_stream_data(stream);
  data.answer = std::move(answer);
  data.left = length;
  return stream;
}

}  // namespace

void finish_bridge_request(WebKitURISchemeRequest* request, int status, std::shared_ptr<shared::AnswerText> body,
                           const char* content_type, const std::string& allowed_origin,
                           std::optional<AnswerRange> range) {
  const std::size_t total = body->size();
  const std::size_t length = range ? std::min(range->length, total) : total;
  const bool first = !range || range->first;
  // The page makes room for each byte array once from its count.
  const std::string marks = status == 200 && first ? body->byte_array_marks(64) : std::string();
  GInputStream* stream = answer_stream_new(std::move(body), length);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Refused");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!marks.empty()) soup_message_headers_append(headers, "X-Vontrel-Byte-Arrays", marks.c_str());
  const bool sized = range && range->first;
  if (sized) soup_message_headers_append(headers, "X-Vontrel-Answer-Size", std::to_string(total).c_str());
  if (!allowed_origin.empty()) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowed_origin.c_str());
    std::string exposed = marks.empty() ? "" : "X-Vontrel-Byte-Arrays";
    if (sized) exposed += exposed.empty() ? "X-Vontrel-Answer-Size" : ", X-Vontrel-Answer-Size";
    if (!exposed.empty()) soup_message_headers_append(headers, "Access-Control-Expose-Headers", exposed.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_bridge_request(WebKitURISchemeRequest* request, int status, shared::AnswerText body,
                           const char* content_type, const std::string& allowed_origin) {
  finish_bridge_request(request, status, std::make_shared<shared::AnswerText>(std::move(body)), content_type,
                        allowed_origin);
}

}  // namespace vontrel::platform::gtk
