#pragma once
// The PBB and MBB terminals: a half-duplex ENQ/ACK exchange of
// STX body ETX LRC frames (LRC = XOR of the body and the ETX). One exchange
// opens the port, sends ENQ, waits for ACK, sends its frame, receives the
// reply (answering NAK to a damaged frame and ACK to a good one) and closes
// the port. Nothing is retried once the sale frame has been written.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "payments/pbb_terminal_reply.hpp"
#include "payments/terminal_environment.hpp"
#include "shared/error.hpp"

namespace vontrel::payments {

inline constexpr std::chrono::milliseconds pbb_io_timeout{200};
inline constexpr std::chrono::seconds pbb_handshake_wait{3};
inline constexpr std::chrono::seconds pbb_sale_wait{300};
inline constexpr std::chrono::seconds pbb_echo_wait{10};

// Fixed label and host code of each sale command.
struct TerminalSaleKind {
  std::string_view label;  // used in messages
  std::string_view host;   // sent to the terminal
};
inline constexpr TerminalSaleKind pbb_card{"PBB", "00"};
inline constexpr TerminalSaleKind mbb_card{"MBB Card", "CP"};
inline constexpr TerminalSaleKind mbb_ewallet{"MBB E-wallet", "QR"};

// STX, body, ETX, LRC.
std::string pbb_frame(std::string_view body);
// "C200" + host + amount (12 digits) + document number (24, space padded).
std::string pbb_sale_body(std::string_view host, std::uint64_t amount, std::string_view doc_no);

Result<TerminalResult> pbb_terminal_sale(const TerminalEnvironment& env, std::uint16_t port_number,
                                         std::uint64_t amount, std::string_view doc_no, TerminalSaleKind kind);
Result<void> pbb_terminal_echo(const TerminalEnvironment& env, std::uint16_t port_number);

}  // namespace vontrel::payments
