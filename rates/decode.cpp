#include "rates/rates.h"

namespace rates {

std::expected<Records, Error> DecodeLatest(std::string_view) {
  return std::unexpected(Error{"not implemented"});
}

}  // namespace rates
