#pragma once
// A smart-card service for tests: readers by name, each empty or holding a
// played card whose answer function gives the whole answer to each command
// (none fails the exchange).
#include <functional>
#include <optional>
#include <utility>

#include "platform/core/smart_card.hpp"

namespace vontrel::platform {

struct PlayedCard {
  std::function<std::optional<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& command)> answer;
};

class FakeSmartCardService {
 public:
  bool reachable = true;
  bool list_fails = false;
  // In list order; none is a reader without a card.
  std::vector<std::pair<std::string, std::optional<PlayedCard>>> readers;

  Result<std::unique_ptr<SmartCardContext>> establish() const {
    if (!reachable) return fail("The service is not running");
    return std::unique_ptr<SmartCardContext>(std::make_unique<Context>(*this));
  }

 private:
  class Card final : public SmartCard {
   public:
    explicit Card(PlayedCard card) : card_(std::move(card)) {}
    Result<std::vector<std::uint8_t>> transmit(std::span<const std::uint8_t> command, std::size_t limit) override {
      auto answer = card_.answer(std::vector<std::uint8_t>(command.begin(), command.end()));
      if (!answer || answer->size() > limit) return fail("Transaction failed");
      return std::move(*answer);
    }

   private:
    PlayedCard card_;
  };

  class Context final : public SmartCardContext {
   public:
    explicit Context(const FakeSmartCardService& service) : service_(service) {}
    Result<std::size_t> reader_list_size() override {
      std::size_t size = 0;
      for (const auto& reader : service_.readers) size += reader.first.size() + 1;
      return size == 0 ? 0 : size + 1;
    }
    Result<std::vector<std::string>> reader_names() override {
      if (service_.list_fails) return fail("Listing failed");
      std::vector<std::string> names;
      for (const auto& reader : service_.readers) names.push_back(reader.first);
      return names;
    }
    Result<std::unique_ptr<SmartCard>> connect(const std::string& name) override {
      for (const auto& reader : service_.readers)
        if (reader.first == name && reader.second)
          return std::unique_ptr<SmartCard>(std::make_unique<Card>(*reader.second));
      return fail("No smart card inserted");
    }

   private:
    const FakeSmartCardService& service_;
  };
};

}  // namespace vontrel::platform
