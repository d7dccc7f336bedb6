#pragma once
// How a modal session, an alert or a panel ended: an alert's buttons answer
// 1000 for the first, 1001 for the second and so on; a panel answers OK (1)
// or cancel (0).

#include <cstddef>
#include <cstdint>

namespace platform {

struct ModalResponse {
  std::int64_t rawValue = 0;

  static const ModalResponse OK;
  static const ModalResponse cancel;
  static const ModalResponse alertFirstButtonReturn;
  static const ModalResponse alertSecondButtonReturn;
  static const ModalResponse alertThirdButtonReturn;

  /// The response of an alert's button at `index` (0 for the first).
  static constexpr ModalResponse alertButtonReturn(std::size_t index) {
    return ModalResponse{1000 + static_cast<std::int64_t>(index)};
  }

  friend constexpr bool operator==(ModalResponse, ModalResponse) = default;
};

inline constexpr ModalResponse ModalResponse::OK{1};
inline constexpr ModalResponse ModalResponse::cancel{0};
inline constexpr ModalResponse ModalResponse::alertFirstButtonReturn{1000};
inline constexpr ModalResponse ModalResponse::alertSecondButtonReturn{1001};
inline constexpr ModalResponse ModalResponse::alertThirdButtonReturn{1002};

}  // namespace platform
