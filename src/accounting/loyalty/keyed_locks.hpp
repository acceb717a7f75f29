#pragma once
// An in-process lock per text key: two holders of one key follow each other,
// holders of different keys run side by side. It keeps two requests of this
// program from deciding on the same database state at once; requests of
// other programs are kept apart only by the checks inside the transaction.
//
// The table's own mutex is held only to look a key up, never while a key is
// held; a key's entry is removed when its last holder or waiter lets go.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace vontrel::accounting::loyalty {

class KeyedLocks {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) { other.owner_ = nullptr; }
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class KeyedLocks;
    Hold(KeyedLocks& owner, std::string key) : owner_(&owner), key_(std::move(key)) {}
    KeyedLocks* owner_;
    std::string key_;
  };

  KeyedLocks() = default;
  KeyedLocks(const KeyedLocks&) = delete;
  KeyedLocks& operator=(const KeyedLocks&) = delete;

  // Waits until no one else holds `key` (compared byte for byte).
  Hold hold(const std::string& key);

 private:
  struct Entry {
    bool held = false;
    unsigned waiting = 0;
  };
  void release(const std::string& key);

  std::mutex lock_;
  std::condition_variable released_;
  std::map<std::string, Entry> entries_;
};

// The loyalty routes' state for one run of the program.
struct LoyaltyState {
  // Saves of a voucher batch, keyed by the batch id the front end sent.
  KeyedLocks voucher_batches;
  // Free QR voucher issues, keyed by the bill number.
  KeyedLocks free_qr_bills;
};

}  // namespace vontrel::accounting::loyalty
