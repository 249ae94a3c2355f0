/*
 * Finds a page file by binary search over the sorted keys and decompresses it into a new string
 * for the caller.
 */
#include "config/page_asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace veloran {

std::optional<std::string> PageAssetTable::get(std::string_view key) const {
  const auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                                   [](const PageAsset& a, std::string_view k) { return a.key < k; });
  // lower_bound gives the first key not less than the one sought, which may be a different key.
  if (it == assets_.end() || it->key != key) return std::nullopt;
  std::string out(it->size, '\0');
  size_t decoded_size = out.size();
  const auto status = BrotliDecoderDecompress(it->compressed_size, it->compressed, &decoded_size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  // decoded_size held the buffer's capacity and now holds the bytes written; a shorter result than
  // the table records is refused too.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != it->size) return std::nullopt;
  return out;
}

}  // namespace veloran
