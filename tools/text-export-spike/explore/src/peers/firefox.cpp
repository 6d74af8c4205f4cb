// Firefox as a receiving page lays text out: Debian's firefox-esr, headless, one start per pixel
// ratio in a profile of its own, which sets the ratio (layout.css.devPixelsPerPx takes any) and
// turns off everything that would reach the network. The page comes from a LoopbackListener and
// posts its results back to it.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "browser_page.h"
#include "browser_process.h"
#include "common.h"
#include "loopback_listener.h"
#include "text_export_explore/peers.h"
#include "web_engines.h"

namespace text_export_spike::explore {
namespace {

// Nothing to ask the network for, and no first-run page, crash recovery or update in the way.
constexpr const char* kPreferences[] = {
    "app.normandy.enabled\", false",
    "app.update.auto\", false",
    "app.update.disabledForTesting\", true",
    "browser.aboutwelcome.enabled\", false",
    "browser.cache.disk.enable\", false",
    "browser.newtabpage.enabled\", false",
    "browser.safebrowsing.downloads.enabled\", false",
    "browser.safebrowsing.malware.enabled\", false",
    "browser.safebrowsing.phishing.enabled\", false",
    "browser.search.update\", false",
    "browser.sessionstore.resume_from_crash\", false",
    "browser.shell.checkDefaultBrowser\", false",
    "browser.startup.homepage_override.mstone\", \"ignore\"",
    "browser.startup.page\", 0",
    "datareporting.healthreport.uploadEnabled\", false",
    "datareporting.policy.dataSubmissionEnabled\", false",
    "dom.ipc.processCount\", 1",
    "extensions.update.enabled\", false",
    "network.captive-portal-service.enabled\", false",
    "network.connectivity-service.enabled\", false",
    "network.dns.disablePrefetch\", true",
    "network.http.speculative-parallel-limit\", 0",
    "network.proxy.type\", 0",
    "services.settings.server\", \"http://127.0.0.1:9/\"",
    "toolkit.telemetry.enabled\", false",
    "toolkit.telemetry.server\", \"http://127.0.0.1:9/\"",
};

}  // namespace

namespace detail {

PostingBrowser firefox_browser(const std::string& program, const TempDir& dir, float pixel_ratio,
                               std::span<const std::string_view> extra) {
  std::string prefs;
  for (const char* preference : kPreferences) {
    prefs += "user_pref(\"" + std::string(preference) + ");\n";
  }
  for (const std::string_view preference : extra) {
    prefs += "user_pref(\"" + std::string(preference) + ");\n";
  }
  prefs += "user_pref(\"layout.css.devPixelsPerPx\", \"" + number(pixel_ratio) + "\");\n";
  std::filesystem::create_directory(dir.path() + "/profile");
  dir.write("profile/user.js", std::as_bytes(std::span(prefs)));
  return {.engine = "firefox",
          .package = "Debian's firefox-esr package provides it",
          .args = {program, "--headless", "--no-remote", "--new-instance", "--profile",
                   dir.path() + "/profile"},
          .env = browser_environment(
              dir.path(), {"MOZ_CRASHREPORTER_DISABLE=1", "MOZ_DISABLE_AUTO_SAFE_MODE=1"})};
}

}  // namespace detail

namespace {

class FirefoxPeer final : public Peer {
 public:
  explicit FirefoxPeer(const FirefoxSettings& settings)
      : settings_(settings), chain_(detail::browser_chain(settings.fonts, "firefox")) {}

  std::string_view name() const override { return "firefox"; }

  std::vector<PeerLayout> lay(const PeerWork& work, float pixel_ratio) override {
    const TempDir dir("t1_zoom_explore-firefox-");
    const detail::PostingBrowser browser =
        detail::firefox_browser(settings_.program, dir, pixel_ratio);
    return detail::lay_in_posting_browser(browser, dir.path(), work, chain_, pixel_ratio,
                                          settings_.timeout);
  }

 private:
  FirefoxSettings settings_;
  std::vector<LayouterFont> chain_;
};

}  // namespace

std::unique_ptr<Peer> make_firefox_peer(const FirefoxSettings& settings) {
  return std::make_unique<FirefoxPeer>(settings);
}

}  // namespace text_export_spike::explore
