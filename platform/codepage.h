// Windows code page 1252, the ANSI code page of the program's texts. Every conversion
// between the program's single-byte strings and UTF-16 (registry files) or UTF-8 (host file
// names, Qt) goes through here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// One byte to its UTF-16 code unit. The five bytes that 1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the control characters of the same number, as Windows maps them.
char16_t cp1252ToUnicode(unsigned char byte);

// The byte for a code unit, or -1 when 1252 has none.
int unicodeToCp1252(char32_t codePoint);

std::u16string cp1252ToUtf16(std::string_view text);
// Characters that 1252 cannot hold become '?', as WideCharToMultiByte gives them to an ANSI
// program without best-fit tables; surrogate pairs count as one character.
std::string utf16ToCp1252(std::u16string_view text);

std::string cp1252ToUtf8(std::string_view text);
// For messages: a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
// A message that holds texts of the registry (code page 1252) beside host paths (UTF-8), in
// UTF-8 for a terminal or a script: every valid UTF-8 sequence stays as it is, any other byte
// is read as code page 1252.
std::string messageToUtf8(std::string_view text);
// Appends one code point in UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);
// A code point (at most 0x10FFFF) as one UTF-16 unit or a surrogate pair.
void appendUtf16(std::u16string& out, char32_t codePoint);
// Invalid UTF-8 bytes and unmappable characters become '?'.
std::string utf8ToCp1252(std::string_view text);
// True when every character of the UTF-8 text has a 1252 byte.
bool utf8FitsCp1252(std::string_view text);
// The characters that 1252 has no byte for, each once, in the order they first appear (an
// invalid UTF-8 sequence or a lone surrogate counts as U+FFFD).
std::vector<char32_t> utf8Cp1252Misfits(std::string_view text);
std::vector<char32_t> utf16Cp1252Misfits(std::u16string_view text);

// Upper case of a 1252 byte by the Windows case table (letters with accents included).
unsigned char cp1252ToUpper(unsigned char byte);
std::string cp1252ToUpper(std::string_view text);
// Equal without regard to letter case, as Windows compares file and registry names.
bool cp1252EqualsNoCase(std::string_view a, std::string_view b);

} // namespace kvt
