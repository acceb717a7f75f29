#pragma once
// A receive on a TCP socket that remembers when it has drained the socket.
//
// A receive that gets fewer bytes than it asked for has taken all the
// socket held, and every later arrival wakes the event loop. So the next
// receive on the socket (this one or any other) need not first ask the
// system for bytes that cannot be there: it waits for the next arrival at
// once. On a connection kept open between requests that saves one system
// call a request, the one that otherwise always finds nothing. An arrival
// after the short read marks the socket again as worth a first try, so no
// byte is left waiting.
//
// The event loop already keeps this mark for every socket; its own receive
// just never sets it on a short read (only at the end of the stream), as
// its send does on a short write. This receive differs from the loop's own
// in that alone, and reaches the loop through the loop's internal
// interfaces of Boost 1.81 (the version the build requires), hence here in
// the platform layer.
//
// Contract: the socket runs on the epoll event loop and is in non-blocking
// mode; the buffer is not empty. Completes as async_read_some does: with
// the bytes received, asio::error::eof at the end of the stream, or the
// error (operation_aborted when the socket is closed meanwhile).
#include <cstddef>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/detail/bind_handler.hpp>
#include <boost/asio/detail/fenced_block.hpp>
#include <boost/asio/detail/handler_alloc_helpers.hpp>
#include <boost/asio/detail/handler_cont_helpers.hpp>
#include <boost/asio/detail/handler_work.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>

#if !defined(BOOST_ASIO_HAS_EPOLL) || defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#error "the drained receive needs Boost.Asio's epoll event loop"
#endif

namespace vontrel::platform {

namespace drained_receive_detail {

namespace asio = boost::asio;
namespace ad = boost::asio::detail;

// The socket's entry in the event loop, which only the socket's own service
// reaches otherwise.
struct SocketEntry : asio::ip::tcp::socket {
  static ad::reactor::per_descriptor_data& of(asio::ip::tcp::socket& socket) {
    return (socket.*(&SocketEntry::impl_)).get_implementation().reactor_data_;
  }
};

template <class Handler, class IoExecutor>
class ReceiveOp : public ad::reactor_op {
 public:
  BOOST_ASIO_DEFINE_HANDLER_PTR(ReceiveOp);

  ReceiveOp(ad::socket_type socket, asio::mutable_buffer buffer, Handler& handler, const IoExecutor& io_executor)
      : ad::reactor_op(boost::system::error_code(), &ReceiveOp::do_perform, &ReceiveOp::do_complete),
        socket_(socket),
        buffer_(buffer),
        handler_(std::move(handler)),
        work_(handler_, io_executor) {}

  // Runs with the socket's entry locked, both for the first try and when
  // the socket turns readable.
  static status do_perform(ad::reactor_op* base) {
    auto* op = static_cast<ReceiveOp*>(base);
    if (!ad::socket_ops::non_blocking_recv1(op->socket_, op->buffer_.data(), op->buffer_.size(), 0, true, op->ec_,
                                            op->bytes_transferred_)) {
      return not_done;
    }
    // Fewer bytes than asked for (none at the end of the stream or on an
    // error): nothing is left until the next arrival.
    return op->bytes_transferred_ < op->buffer_.size() ? done_and_exhausted : done;
  }

  static void do_complete(void* owner, ad::operation* base, const boost::system::error_code&, std::size_t) {
    auto* op = static_cast<ReceiveOp*>(base);
    ptr p = {std::addressof(op->handler_), op, op};
    ad::handler_work<Handler, IoExecutor> work(std::move(op->work_));
    // The handler is moved out before the operation's memory goes back, as
    // it may own that memory.
    ad::binder2<Handler, boost::system::error_code, std::size_t> bound(op->handler_, op->ec_, op->bytes_transferred_);
    p.h = std::addressof(bound.handler_);
    p.reset();
    // No owner: the loop is being destroyed, and the handler is only freed.
    if (owner) {
      ad::fenced_block fence(ad::fenced_block::half);
      work.complete(bound, bound.handler_);
    }
  }

 private:
  ad::socket_type socket_;
  asio::mutable_buffer buffer_;
  Handler handler_;
  ad::handler_work<Handler, IoExecutor> work_;
};

// Ends the waiting receive when the handler's cancellation slot is used.
class ReceiveCancellation {
 public:
  ReceiveCancellation(ad::reactor& reactor, ad::reactor::per_descriptor_data& entry, ad::socket_type socket)
      : reactor_(&reactor), entry_(&entry), socket_(socket) {}
  void operator()(asio::cancellation_type_t type) {
    if (!!(type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                   asio::cancellation_type::total))) {
      reactor_->cancel_ops_by_key(socket_, *entry_, ad::reactor::read_op, this);
    }
  }

 private:
  ad::reactor* reactor_;
  ad::reactor::per_descriptor_data* entry_;
  ad::socket_type socket_;
};

}  // namespace drained_receive_detail

// Receives on one socket, for the socket's life; the socket must outlive
// it and stay on its loop.
class DrainedReceiver {
 public:
  explicit DrainedReceiver(boost::asio::ip::tcp::socket& socket)
      : socket_(&socket),
        reactor_(&boost::asio::use_service<boost::asio::detail::reactor>(
            boost::asio::query(socket.get_executor(), boost::asio::execution::context))) {}

  template <class CompletionToken>
  auto async_receive(boost::asio::mutable_buffer buffer, CompletionToken&& token) {
    namespace asio = boost::asio;
    namespace ad = boost::asio::detail;
    return asio::async_initiate<CompletionToken, void(boost::system::error_code, std::size_t)>(
        [this, buffer](auto handler) {
          using Handler = decltype(handler);
          using Op = drained_receive_detail::ReceiveOp<Handler, asio::ip::tcp::socket::executor_type>;
          asio::ip::tcp::socket& socket = *socket_;
          const bool is_continuation = boost_asio_handler_cont_helpers::is_continuation(handler);
          auto slot = asio::get_associated_cancellation_slot(handler);
          typename Op::ptr p = {std::addressof(handler), Op::ptr::allocate(handler), nullptr};
          p.p = new (p.v) Op(socket.native_handle(), buffer, handler, socket.get_executor());
          if (!socket.non_blocking()) {
            // The receive would block the loop's thread.
            p.p->ec_ = asio::error::operation_not_supported;
            reactor_->post_immediate_completion(p.p, is_continuation);
            p.v = p.p = nullptr;
            return;
          }
          auto& entry = drained_receive_detail::SocketEntry::of(socket);
          if (slot.is_connected()) {
            p.p->cancellation_key_ = &slot.template emplace<drained_receive_detail::ReceiveCancellation>(
                *reactor_, entry, socket.native_handle());
          }
          reactor_->start_op(ad::reactor::read_op, socket.native_handle(), entry, p.p, is_continuation, true);
          p.v = p.p = nullptr;
        },
        token);
  }

 private:
  boost::asio::ip::tcp::socket* socket_;
  boost::asio::detail::reactor* reactor_;
};

}  // namespace vontrel::platform
