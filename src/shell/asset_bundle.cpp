/*
 * Reads a bundle of Brotli-compressed assets and unpacks one asset per request. Parsing goes
 * through the bytes once: magic, entry count, a table of keys and sizes, then the compressed data
 * in table order. The entries are then sorted by key for binary search. They hold views into the
 * parsed bytes, which must therefore outlive the bundle.
 */
#include "shell/asset_bundle.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>

#include "shell/asset_bundle_format.hpp"

namespace vontrel::shell {

namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;

  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    // Compared by subtraction because `pos + n` could overflow for a huge `n`. `pos` never passes
    // the end, so the difference can't wrap.
    if (bytes.size() - pos < n) return false;
    out = bytes.subspan(pos, n);
    pos += n;
    return true;
  }
  bool u32(std::uint32_t& v) {
    std::span<const std::uint8_t> s;
    if (!take(4, s)) return false;
    v = 0;
    // Little-endian, built from the last byte down: 01 02 00 00 gives 0x0201, or 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | s[static_cast<std::size_t>(i)];
    return true;
  }
  bool u64(std::uint64_t& v) {
    std::span<const std::uint8_t> s;
    if (!take(8, s)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | s[static_cast<std::size_t>(i)];
    return true;
  }
};

}  // namespace

Result<AssetBundle> AssetBundle::parse(std::span<const std::uint8_t> bytes) {
  Reader r{bytes};
  std::span<const std::uint8_t> magic;
  if (!r.take(bundle_format::magic.size(), magic) ||
      !std::equal(magic.begin(), magic.end(), bundle_format::magic.begin()))
    return fail("The asset bundle is damaged: unknown format");
  std::uint32_t count = 0;
  if (!r.u32(count)) return fail("The asset bundle is damaged: no table");
  AssetBundle bundle;
  std::vector<std::uint64_t> sizes;
  // Nothing is reserved from `count`; one that is too large runs out of bytes and ends as a short
  // table.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t key_size = 0;
    std::span<const std::uint8_t> key;
    Entry e;
    std::uint64_t compressed = 0;
    if (!r.u32(key_size) || !r.take(key_size, key) || !r.u64(e.original_size) || !r.u64(compressed))
      return fail("The asset bundle is damaged: short table");
    e.key.assign(key.begin(), key.end());
    bundle.entries_.push_back(std::move(e));
    sizes.push_back(compressed);
  }
  // Sizes and entries are matched by index, so sorting before this loop would give keys the wrong
  // data.
  for (std::size_t i = 0; i < bundle.entries_.size(); ++i) {
    if (!r.take(sizes[i], bundle.entries_[i].brotli)) return fail("The asset bundle is damaged: short data");
  }
  std::sort(bundle.entries_.begin(), bundle.entries_.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return bundle;
}

const AssetBundle::Entry* AssetBundle::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  // The search gives the first key not less than the wanted one, which may be a different key.
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::vector<std::string> AssetBundle::keys() const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) out.push_back(e.key);
  return out;
}

bool AssetBundle::contains(std::string_view key) const { return find(key) != nullptr; }

Result<std::vector<std::uint8_t>> AssetBundle::read(std::string_view key) const {
  const Entry* e = find(key);
  if (e == nullptr) return fail(fmt::format("No asset {}", key));
  std::vector<std::uint8_t> out(e->original_size);
  std::size_t size = out.size();
  // An empty vector may have a null data pointer, so an empty asset gets this byte as its target.
  std::uint8_t none = 0;
  std::uint8_t* target = out.empty() ? &none : out.data();
  // `size` goes in as the room available and comes back as the bytes written, so output shorter
  // than the table says counts as damage too.
  if (BrotliDecoderDecompress(e->brotli.size(), e->brotli.data(), &size, target) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != out.size())
    return fail(fmt::format("The asset {} is damaged", key));
  return out;
}

}  // namespace vontrel::shell
