// Wine's own tools run as a user runs them from a shell, in a test prefix: what the tests
// compare the program against.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace kvt::test {

bool haveWine();

// A shell word: 'text' with its quotes escaped.
std::string shellQuote(const std::string& text);

// Runs a shell command with the prefix's Wine environment; returns its standard output.
std::string runInPrefix(const std::filesystem::path& prefix, const std::string& command,
                        int* status = nullptr);

// Waits until the prefix's Wine server has ended (and written its registry files).
void waitForServer(const std::filesystem::path& prefix);

// The values "wine reg query KEY /reg:32" prints: name to (type, data), the data as the
// console shows it (code page 437). Empty when the key does not exist.
std::map<std::string, std::pair<std::string, std::string>>
queryKey(const std::filesystem::path& prefix, const std::string& key);

} // namespace kvt::test
