// The order in which models are listed and automatically chosen.

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "catalog/catalog.h"
#include "managers/model/model_manager.h"

namespace orvak::managers::model {

std::uint32_t model_sort_rank(std::string_view id) {
  if (id.size() == 19 && id == "orvak-hinglish-fast") return 10;
  if (id.size() == 23 && id == "orvak-hinglish-accurate") return 30;
  const auto& ranks = catalog::catalog_rank_map();
  auto it = ranks.find(id);
  if (it != ranks.end()) return it->second;
  return std::numeric_limits<std::uint32_t>::max();
}

namespace {
// IEEE 754 total order of 32-bit floats, as a signed integer key.
std::int32_t total_order_key(float f) {
  std::int32_t bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
}  // namespace

bool model_order_less(const ModelInfo& a, const ModelInfo& b) {
  auto ra = model_sort_rank(a.id), rb = model_sort_rank(b.id);
  if (ra != rb) return ra < rb;
  if (a.is_recommended != b.is_recommended) return a.is_recommended;
  auto aa = total_order_key(a.accuracy_score), ab = total_order_key(b.accuracy_score);
  if (aa != ab) return aa > ab;
  auto sa = total_order_key(a.speed_score), sb = total_order_key(b.speed_score);
  if (sa != sb) return sa > sb;
  // Byte order of UTF-8 code units: compare as unsigned characters.
  std::size_t n = std::min(a.name.size(), b.name.size());
  int c = std::memcmp(a.name.data(), b.name.data(), n);
  if (c != 0) return c < 0;
  return a.name.size() < b.name.size();
}

void sort_models(std::vector<ModelInfo>& models) {
  std::stable_sort(models.begin(), models.end(), model_order_less);
}

}  // namespace orvak::managers::model
