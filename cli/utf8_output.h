// What the commands print, in UTF-8 whatever it was made of: the store's and the setup's texts
// are in code page 1252, host paths in UTF-8, and both meet in one line (messageToUtf8).
#pragma once

#include "platform/codepage.h"

#include <ostream>
#include <streambuf>
#include <string>

namespace kvt::cli {

// A stream that writes to another, a line at a time, each line made UTF-8 on the way; text
// already in UTF-8 (ASCII above all) passes unchanged. The last line without a line break
// goes on a flush or at the end.
class Utf8Output : public std::ostream {
  public:
    explicit Utf8Output(std::ostream& target);
    ~Utf8Output() override;
    Utf8Output(const Utf8Output&) = delete;
    Utf8Output& operator=(const Utf8Output&) = delete;

  private:
    class Buffer : public std::streambuf {
      public:
        explicit Buffer(std::ostream& target) : FTarget(target) {}
        void writeLines(bool all);

      protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;

      private:
        std::ostream& FTarget;
        std::string FPending;
    };
    Buffer FBuffer;
};

// The strings of a JSON document made UTF-8 (nlohmann::json refuses to write any other).
template <typename Json> void MakeUtf8(Json& json) {
    if (json.is_string()) {
        json = messageToUtf8(json.template get_ref<const typename Json::string_t&>());
    } else if (json.is_structured()) {
        for (auto& item : json) {
            MakeUtf8(item);
        }
    }
}

// Writes a JSON document as the commands do (indented by two), its strings made UTF-8.
template <typename Json> void PrintJson(std::ostream& out, Json json) {
    MakeUtf8(json);
    out << json.dump(2) << '\n';
}

} // namespace kvt::cli
