#pragma once
// An answer from outside read as JSON without building it. A value built
// whole costs many times its text (a node for every number, string and
// member), so a large answer is kept as the text it came as, checked once,
// and read in place: a caller takes out, as a Json, only the values it keeps.
//
// Contract:
// - JsonAnswer owns its text (moved in, never copied) and whatever else must
//   live exactly as long as that text (the bytes it holds of a budget). The
//   text is checked once, as read_json_text reads it: a bad text gives the
//   same error and position.
// - JsonPlace is a view of one value of an answer: it borrows the answer's
//   text and stays valid while the answer lives (moving the answer keeps it
//   valid: the text stays where it is).
// - Nothing is stored per value; every step reads the text again. Kind tests
//   cost nothing; a lookup by key scans its object once; size() scans its
//   container once; each step of an iteration costs that element; to_json()
//   builds that value only, as read_json_text builds it.
// - A key written twice in one object: lookups and to_json() give its last
//   value, as read_json_text does; iteration over members meets it as
//   written, each time.
// - Nothing changes after reading: any number of threads may read one answer
//   at once.
#include <cstddef>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "records/json_text.hpp"
#include "records/read_error.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

struct JsonMember;
template <bool OfObject>
class JsonSteps;

class JsonPlace {
 public:
  // A value that is not there (a key absent, a lookup in a value that is not
  // an object): every kind test is false and to_json() gives null.
  JsonPlace() = default;
  // A place over a value's text that has already been checked as
  // read_json_text reads it (alone, or inside a checked text) and that
  // outlives the place: for text another reader keeps. Text that was not
  // checked gives places whose steps may stop early or read wrongly.
  static JsonPlace of_checked(std::string_view checked_value_text);

  bool exists() const { return !text_.empty(); }
  bool is_object() const { return first() == '{'; }
  bool is_array() const { return first() == '['; }
  bool is_string() const { return first() == '"'; }
  bool is_number() const;
  bool is_boolean() const { return first() == 't' || first() == 'f'; }
  bool is_null() const { return first() == 'n'; }

  // The value's own text, as written (white space around it left out).
  std::string_view text() const { return text_; }
  // The value built as read_json_text builds it.
  Json to_json() const;
  // A string's value, unescaped; "" for any other kind.
  std::string string_value() const;
  // A string's characters as written between its quotes, when it holds no
  // escape: checked text has no raw control byte and no invalid UTF-8, so
  // they are the string's value itself, read where it lies (a long text is
  // never copied). None for a string with escapes and for any other kind.
  std::optional<std::string_view> unescaped_text() const;

  // The member of an object (the last of a repeated key); absent when there
  // is none or this is not an object.
  JsonPlace find(std::string_view key) const;
  JsonPlace operator[](std::string_view key) const { return find(key); }
  bool contains(std::string_view key) const { return find(key).exists(); }

  // The elements of an array or the members of an object (as written); 0
  // for any other kind.
  std::size_t size() const;

  // Forward, one element or member a step; nothing for other kinds.
  JsonSteps<false> elements() const;
  JsonSteps<true> members() const;

 private:
  friend class JsonAnswer;
  friend class JsonStepper;
  explicit JsonPlace(std::string_view text) : text_(text) {}
  char first() const { return text_.empty() ? '\0' : text_.front(); }

  std::string_view text_;
};

// One member of an object: its key (unescaped) and its value.
struct JsonMember {
  std::string key;
  JsonPlace value;
};

// The walk through one array or object, a step at a time.
class JsonStepper {
 public:
  JsonStepper(std::string_view container, bool object);
  ~JsonStepper();
  JsonStepper(JsonStepper&&) noexcept;
  JsonStepper& operator=(JsonStepper&&) noexcept;

  // The next element (or member, with its key); false past the last.
  bool next(JsonMember& member);

 private:
  std::unique_ptr<JsonTextStream> stream_;
  bool object_ = false;
};

// The elements of an array (each a JsonPlace) or the members of an object
// (each a JsonMember), forward, a step at a time.
template <bool OfObject>
class JsonSteps {
 public:
  using Item = std::conditional_t<OfObject, JsonMember, JsonPlace>;

  class Iterator {
   public:
    bool operator==(std::default_sentinel_t) const { return done_; }
    const Item& operator*() const {
      if constexpr (OfObject) {
        return current_;
      } else {
        return current_.value;
      }
    }
    const Item* operator->() const { return &**this; }
    Iterator& operator++() {
      done_ = !stepper_.next(current_);
      return *this;
    }

   private:
    friend class JsonSteps;
    explicit Iterator(std::string_view container) : stepper_(container, OfObject) { ++*this; }
    JsonStepper stepper_;
    JsonMember current_;
    bool done_ = false;
  };

  Iterator begin() const { return Iterator(container_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class JsonPlace;
  explicit JsonSteps(std::string_view container) : container_(container) {}
  std::string_view container_;
};

class JsonAnswer {
 public:
  // The text checked as read_json_text reads it, only white space after the
  // value, and then taken with `keep`, which lives as long as the text. On a
  // failure both stay with the caller, the text for its message or log.
  static std::expected<JsonAnswer, ReadError> read(std::string&& text, std::shared_ptr<void>&& keep = nullptr);

  // The whole answer.
  JsonPlace root() const { return JsonPlace(root_); }
  // The text as it came, white space and all.
  std::string_view text() const { return *text_; }

 private:
  JsonAnswer(std::unique_ptr<const std::string> text, std::shared_ptr<void> keep, std::string_view root)
      : text_(std::move(text)), keep_(std::move(keep)), root_(root) {}

  std::unique_ptr<const std::string> text_;
  std::shared_ptr<void> keep_;
  std::string_view root_;
};

}  // namespace vontrel::records
