// A text that is almost always absent (why an entry of a long list is unusual), one pointer
// wide: a list of ten thousand entries pays for the text only where there is one, not for
// room for it in every entry.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kvt {

class RareText {
  public:
    RareText() = default;
    RareText(std::nullopt_t) {}
    explicit RareText(std::string text) : FText(std::make_unique<std::string>(std::move(text))) {}
    explicit RareText(std::optional<std::string> text) { *this = std::move(text); }
    RareText(const RareText& other)
        : FText(other.FText ? std::make_unique<std::string>(*other.FText) : nullptr) {}
    RareText(RareText&&) noexcept = default;
    RareText& operator=(const RareText& other) {
        if (this != &other) {
            FText = other.FText ? std::make_unique<std::string>(*other.FText) : nullptr;
        }
        return *this;
    }
    RareText& operator=(RareText&&) noexcept = default;
    RareText& operator=(std::optional<std::string> text) {
        FText = text ? std::make_unique<std::string>(std::move(*text)) : nullptr;
        return *this;
    }

    bool has_value() const { return FText != nullptr; }
    explicit operator bool() const { return has_value(); }
    const std::string& operator*() const { return *FText; }
    std::string& operator*() { return *FText; }
    const std::string* operator->() const { return FText.get(); }
    std::string* operator->() { return FText.get(); }
    void reset() { FText.reset(); }

    friend bool operator==(const RareText& a, const RareText& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const RareText& a, const std::optional<std::string>& b) {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend bool operator==(const RareText& a, std::string_view b) {
        return a.has_value() && *a == b;
    }
    friend bool operator==(const RareText& a, const char* b) { return a == std::string_view(b); }
    friend std::ostream& operator<<(std::ostream& out, const RareText& t) {
        return t ? out << '"' << *t << '"' : out << "(none)";
    }

  private:
    std::unique_ptr<std::string> FText;
};

} // namespace kvt
