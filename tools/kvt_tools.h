// Text, path and folder helpers of the compiler setup. Texts are code page 1252 byte
// strings; positions are 1-based and 0 means "not found". Nothing here reports an error.
#pragma once

#include <string>
#include <string_view>

namespace kvt {

// Every occurrence of `oldPattern`, found from the left without overlap, replaced by
// `newPattern`; inserted text is never searched again. Equal-length patterns are replaced
// in place on one copy of the text.
std::string ReplaceAll(std::string_view text, std::string_view oldPattern,
                       std::string_view newPattern);

// Position of `ch` at or after `start`, or 0.
size_t CharPosFrom(std::string_view text, char ch, size_t start);

// Position of the first occurrence of `pattern` that begins at or after `start`, or 0.
size_t PosFrom(std::string_view text, std::string_view pattern, size_t start);

// The same with the pattern first, as callers write it both ways. The tag keeps the two
// orders apart for the compiler: PosFrom(PatternFirst, pattern, text, start).
struct PatternFirstTag {};
inline constexpr PatternFirstTag PatternFirst{};
size_t PosFrom(PatternFirstTag, std::string_view pattern, std::string_view text, size_t start);

// Trimmed text before / after the first '='. Trimming drops leading and trailing bytes
// up to 32; bytes from 128 up stay.
std::string ExtractPairName(std::string_view line);
std::string ExtractPairValue(std::string_view line);
std::string Trim(std::string_view text);

// The Windows system folder as GetSystemDirectoryA gives it.
std::string GetSystemDir();

// Empty, or ending in '\' with no doubled backslash after the first character.
std::string NormalizeDir(std::string_view path);

// Creates each missing folder of the path in turn; true when all exist at the end. Stops
// at the first folder that can neither be found nor made, keeping what it made.
bool CreatePath(std::string_view path);

// The file name part of a path: what follows its last '\\' or ':' (the whole path without).
std::string ExtractFileName(const std::string& path);

// True when the path names an existing folder or a drive root.
bool DirExists(std::string_view path);

} // namespace kvt
