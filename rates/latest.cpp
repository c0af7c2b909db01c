/*
 * Keeps one client for the whole process; a fetch goes through it, building it from the
 * compiled-in settings if none was installed, and the body is then decoded.
 */
#include <optional>

#include "rates/client.h"
#include "rates/rates.h"
#include "rates/roots_data.h"

#ifndef TOLVANE_RATES_HOST
#error "TOLVANE_RATES_HOST must be set by the build"
#endif
#ifndef TOLVANE_SITE_ORIGIN
#error "TOLVANE_SITE_ORIGIN must be set by the build"
#endif

namespace rates {
namespace {

std::optional<Client>& installed() {
  static std::optional<Client> client;
  return client;
}

}  // namespace

Settings DefaultSettings() {
  Settings settings;
  settings.host = TOLVANE_RATES_HOST;
  settings.origin = TOLVANE_SITE_ORIGIN;
  settings.rootsPem = EmbeddedRoots();
  return settings;
}

void InstallClient(const Settings& settings) {
  // Destroys any client already installed, so no reference from `ProcessClient` may still be in
  // use.
  installed().emplace(settings);
}

Client& ProcessClient() {
  std::optional<Client>& client = installed();
  if (!client) client.emplace(DefaultSettings());
  return *client;
}

std::expected<Records, Error> GetLatest() {
  auto body = ProcessClient().FetchLatest();
  // A failed fetch passes its error on unchanged; nothing is decoded.
  if (!body) return std::unexpected(std::move(body.error()));
  return DecodeLatest(*body);
}

}  // namespace rates
