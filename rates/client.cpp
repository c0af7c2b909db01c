#include "rates/rates.h"

namespace rates {

Settings DefaultSettings() { return {}; }
void InstallClient(const Settings&) {}
std::expected<Records, Error> GetLatest() { return std::unexpected(Error{"not implemented"}); }

}  // namespace rates
