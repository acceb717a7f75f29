/*
 * Reads one weight by sending requests and feeding the received bytes to the frame parser until a
 * reading can be accepted. Each round checks the deadline, sends a request if one is due, empties
 * the buffer of complete frames and then does one short read. ScaleLoop turns parser answers into
 * the next step and keeps the final result. The time comes from the environment's clock, and the
 * environment's mutex is held from the port check to the return.
 */
#include "devices/weight_scale.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/core/serial_port_names.hpp"

namespace vontrel::devices {

namespace {

using namespace std::chrono_literals;

// Checked between reads, so the short read timeout limits how late it is noticed. With 700 ms
// between requests, at most eight go out: at 0, 700 and so on up to 4900 ms.
constexpr auto scale_deadline = 5s;
constexpr auto scale_request_interval = 700ms;
constexpr auto scale_read_timeout = 200ms;
constexpr std::size_t scale_read_chunk = 512;

// After unstable the buffer may hold another frame, so parsing goes on; after need_more only new
// bytes can help.
enum class ScaleStep { need_more, unstable, done };

struct ScaleLoop {
  bool unstable_seen = false;
  // Set exactly when take() answers done, which is why callers dereference it without a check.
  std::optional<Result<ScaleReading>> outcome;

  // What one parser answer means for the read.
  ScaleStep take(ScaleParse parsed) {
    if (auto* failure = std::get_if<ScaleFailure>(&parsed)) {
      outcome = fail(failure->message);
      return ScaleStep::done;
    }
    if (std::holds_alternative<ScaleNeedMore>(parsed)) return ScaleStep::need_more;
    auto& reading = std::get<ScaleReading>(parsed);
    // Tested before stable, so an overloaded reading is refused even if it is marked stable.
    if (reading.overload) {
      outcome = fail("Scale is overloaded or underloaded. Check the load.");
      return ScaleStep::done;
    }
    if (reading.stable) {
      outcome = std::move(reading);
      return ScaleStep::done;
    }
    // Picks the message at the deadline: a scale that answered but never settled, or one that gave
    // no weight.
    unstable_seen = true;
    return ScaleStep::unstable;
  }
};

}  // namespace

Result<ScaleReading> scale_read_weight(DeviceEnvironment& env, std::uint16_t port) {
  if (port == 0) return fail("Windows scale COM port must be between 1 and 65535");
  // Tried, not waited for. The port object is declared later and so is destroyed first, before the
  // lock is released.
  std::unique_lock lock(env.scale_read, std::try_to_lock);
  if (!lock.owns_lock()) return fail("A scale read is already in progress");
  auto serial = env.ports.open(platform::comm_port_name(port), platform::SerialSettings{9600, scale_read_timeout});
  if (!serial) return fail(fmt::format("Cannot open scale on COM{}: {}", port, serial.error().message));
  // Bytes that arrived before this read must not pass for its answer.
  if (auto cleared = serial->clear_input(); !cleared)
    return fail(fmt::format("Cannot clear scale input: {}", cleared.error().message));

  const auto deadline = env.now() + scale_deadline;
  auto next_request_at = env.now();
  bool poll_next = true;
  // Lives across rounds, so a frame split over two reads is completed by the second.
  std::vector<std::uint8_t> buffer;
  std::array<std::uint8_t, scale_read_chunk> chunk{};
  ScaleLoop loop;
  for (;;) {
    const auto now = env.now();
    if (now >= deadline)
      return fail(loop.unstable_seen ? "Scale weight is not stable. Try again."
                                     : "Scale did not return a weight within 5 seconds. Check the port and cable.");
    if (now >= next_request_at) {
      const std::span<const std::uint8_t> request = poll_next ? std::span<const std::uint8_t>(&scale_poll_request, 1)
                                                              : std::span<const std::uint8_t>(scale_weight_request);
      if (auto written = serial->write_all(request); !written)
        return fail(fmt::format("Cannot request scale weight: {}", written.error().text));
      poll_next = !poll_next;
      // Counted from this round, not from the time that was due, so a slow read is not followed by
      // a burst of requests.
      next_request_at = now + scale_request_interval;
    }
    // Replies already buffered are taken out before anything new is read.
    ScaleStep step;
    // If one read brings an unstable and then a stable frame, the first is taken after the read
    // and the second here, with no further wait on the port.
    while ((step = loop.take(scale_parse_response(buffer, {}))) == ScaleStep::unstable) {
    }
    if (step == ScaleStep::done) return std::move(*loop.outcome);

    auto got = serial->read(chunk);
    if (!got) {
      const auto kind = got.error().kind;
      if (kind == platform::SerialErrorKind::timed_out || kind == platform::SerialErrorKind::interrupted ||
          kind == platform::SerialErrorKind::would_block)
        continue;
      return fail(fmt::format("Cannot read scale on COM{}: {}", port, got.error().text));
    }
    if (*got == 0) continue;
    if (loop.take(scale_parse_response(buffer, std::span<const std::uint8_t>(chunk.data(), *got))) == ScaleStep::done)
      return std::move(*loop.outcome);
  }
}

Result<Json> scale_weight_reply(DeviceEnvironment& env, std::uint16_t port) {
  auto reading = scale_read_weight(env, port);
  if (!reading) return std::unexpected(reading.error());
  Json reply = Json::object();
  reply["weight"] = reading->weight;
  reply["unit"] = reading->unit;
  // A reading gets this far only when stable and not overloaded, so a successful reply has true
  // here and false below.
  reply["stable"] = reading->stable;
  reply["overload"] = reading->overload;
  reply["decimals"] = reading->decimals;
  return reply;
}

}  // namespace vontrel::devices
