// Wine as the live path meets it, played by a shell script: slow, silent or hung, as a test
// needs. WINE, KVT_REGISTRY_HELPER_DIR and KVT_WINE_TIMEOUT point at it while it lives (make
// it after a FakeWineServer, which sets WINE too).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvt::test {

class FakeWine {
  public:
    // The registry helper's answer to one listing of a key: it exists and holds nothing
    // (header, length of the rest, status, found, listed keys: the key alone, no values).
    static constexpr const char* kEmptyKey =
        "printf 'KVTA\\002\\000\\000\\000\\026\\000\\000\\000\\000\\000\\000\\000"
        "\\001\\000\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000KVTE'";

    // Each call is noted, then `body` runs (shell), leaving the requests unread. `timeout`
    // is the seconds Wine is given (KVT_WINE_TIMEOUT), unset when empty.
    explicit FakeWine(const std::string& body, const std::string& timeout = {});
    ~FakeWine();
    FakeWine(const FakeWine&) = delete;
    FakeWine& operator=(const FakeWine&) = delete;

    // How often Wine was started.
    int calls() const;

  private:
    std::filesystem::path FDir;
    std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

} // namespace kvt::test
