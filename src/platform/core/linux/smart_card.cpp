#include "platform/core/smart_card.hpp"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <fmt/format.h>

namespace vontrel::platform {

namespace {

std::string pcsc_error_text(LONG code) {
  return fmt::format("{} (0x{:08X})", pcsc_stringify_error(code), static_cast<std::uint32_t>(code));
}

class PcscCard final : public SmartCard {
 public:
  PcscCard(SCARDHANDLE card, DWORD protocol) : card_(card), protocol_(protocol) {}
  ~PcscCard() override { SCardDisconnect(card_, SCARD_LEAVE_CARD); }
  PcscCard(const PcscCard&) = delete;
  PcscCard& operator=(const PcscCard&) = delete;

  Result<std::vector<std::uint8_t>> transmit(std::span<const std::uint8_t> command, std::size_t answer_limit) override {
    const SCARD_IO_REQUEST* header = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    std::vector<std::uint8_t> answer(answer_limit);
    DWORD length = static_cast<DWORD>(answer.size());
    const LONG rc = SCardTransmit(card_, header, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                  answer.data(), &length);
    if (rc != SCARD_S_SUCCESS) return fail(pcsc_error_text(rc));
    answer.resize(length);
    return answer;
  }

 private:
  SCARDHANDLE card_;
  DWORD protocol_;
};

class PcscContext final : public SmartCardContext {
 public:
  explicit PcscContext(SCARDCONTEXT context) : context_(context) {}
  ~PcscContext() override { SCardReleaseContext(context_); }
  PcscContext(const PcscContext&) = delete;
  PcscContext& operator=(const PcscContext&) = delete;

  Result<std::size_t> reader_list_size() override {
    DWORD size = 0;
    const LONG rc = SCardListReaders(context_, nullptr, nullptr, &size);
    if (rc == SCARD_E_NO_READERS_AVAILABLE) return std::size_t{0};
    if (rc != SCARD_S_SUCCESS) return fail(pcsc_error_text(rc));
    return static_cast<std::size_t>(size);
  }

  Result<std::vector<std::string>> reader_names() override {
    DWORD size = 0;
    LONG rc = SCardListReaders(context_, nullptr, nullptr, &size);
    if (rc == SCARD_E_NO_READERS_AVAILABLE) return std::vector<std::string>{};
    if (rc != SCARD_S_SUCCESS) return fail(pcsc_error_text(rc));
    std::string list(size, '\0');
    rc = SCardListReaders(context_, nullptr, list.data(), &size);
    if (rc == SCARD_E_NO_READERS_AVAILABLE) return std::vector<std::string>{};
    if (rc != SCARD_S_SUCCESS) return fail(pcsc_error_text(rc));
    list.resize(std::min<std::size_t>(size, list.size()));
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find('\0', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) names.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return names;
  }

  Result<std::unique_ptr<SmartCard>> connect(const std::string& reader) override {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const LONG rc = SCardConnect(context_, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                 &card, &protocol);
    if (rc != SCARD_S_SUCCESS) return fail(pcsc_error_text(rc));
    return std::unique_ptr<SmartCard>(std::make_unique<PcscCard>(card, protocol));
  }

 private:
  SCARDCONTEXT context_;
};

}  // namespace

Result<std::unique_ptr<SmartCardContext>> establish_smart_card_context() {
  SCARDCONTEXT context = 0;
  const LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
  if (rc != SCARD_S_SUCCESS) return fail(pcsc_error_text(rc));
  return std::unique_ptr<SmartCardContext>(std::make_unique<PcscContext>(context));
}

}  // namespace vontrel::platform
