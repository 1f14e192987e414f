// Our side of the batch format spoken with the registry helper that Wine runs
// (winhelper/kvtreg_protocol.h): requests made into bytes, and the answer's bytes checked
// whole and read back into statuses and keys.
#pragma once

#include "platform/registry/hive.h"
#include "winhelper/kvtreg_protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvt::helper {

struct Request {
    kvtreg::Operation op = kvtreg::List;
    kvtreg::Root root = kvtreg::LocalMachine;
    kvtreg::View view = kvtreg::Native;
    Hive::Path path;
    regtext::Value value; // SetValue; DeleteValue: the name
    Hive::Path target;    // MoveTree
    bool deleteSource = true;
};

// One key of a listing: where it lies below the listed key (empty: the key itself), and its
// values in the server's order.
struct ListedKey {
    Hive::Path below;
    std::vector<regtext::Value> values;
};

struct Answer {
    uint32_t status = 0; // 0, a Win32 error code, or kvtreg::kReadBackDiffers / kNotAttempted
    bool found = false;  // List: the key exists
    // List: the keys one by one, or the server's saved text of them (kvtreg::kSavedText)
    std::vector<ListedKey> keys;
    std::optional<std::string> saved;
};

// The answer is not one the helper gives (cut short, a count past its end, no header).
class ProtocolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string encode(const std::vector<Request>& requests);

// Whether the answer begins with the helper's header: without it the helper never ran.
bool answerStarted(std::string_view bytes);

// How many bytes the whole answer to a batch takes, once `bytes` holds enough to tell (0
// until then); raises ProtocolError when they cannot begin an answer.
size_t answerLength(std::string_view bytes);

// The answers to `requests`, one each; raises ProtocolError naming what is wrong.
std::vector<Answer> decode(std::string_view bytes, const std::vector<Request>& requests);

// A status in words: "access denied (error 5)".
std::string statusText(uint32_t status);

} // namespace kvt::helper
