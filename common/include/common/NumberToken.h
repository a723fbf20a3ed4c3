#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// The one reader of number tokens in the programs' text files (per-frame value
// files, NFT records, camera parameter file) and its policy.
namespace view_synthesis {

// Longest token read. A longer one is refused at its kMaxTokenChars + 1-th
// character, without reading further (an endless input ends there); such a
// token is never a number. No value, path or camera name of these files comes
// near this length.
constexpr size_t kMaxTokenChars = 4096;

// Characters of a refused token shown in its message.
constexpr size_t kTokenShownChars = 40;

// How the tokens of a file are separated: by white space and, optionally, by
// further separator characters.
struct TokenPolicy {
  const char* separators;  // characters besides white space that end a token
  bool consumeSeparator;   // a separator right after a token belongs to it
};
// Value files and the camera parameter file.
constexpr TokenPolicy kBlankSeparated{"", false};
// NFT records: "%lf," reads a number and then a comma right after it.
constexpr TokenPolicy kCommaSeparated{",", true};

enum class TokenRead {
  Token,      // a token was read (it may be empty when a separator comes first)
  EndOfFile,  // only white space was left
  ReadError,  // the file could not be read
  TooLong,    // kMaxTokenChars + 1 characters read and the token goes on
};

// Skips white space and reads the next token into *token (TooLong after
// kMaxTokenChars + 1 characters, which *token then holds). The character that ends the token is
// consumed when it is white space, or a separator the policy consumes.
TokenRead ReadToken(FILE* file, const TokenPolicy& policy, std::string* token);

enum class NumberRead {
  Number,      // a finite number filling its token
  EndOfFile,   // no further token
  NotANumber,  // the token is no finite number, does not fill it, or is too long
  ReadError,   // the file could not be read
};

// Parses a whole token as a decimal (or hexadecimal) floating-point number as
// the "%lf" conversion reads one; true only when it is finite and fills the
// token. *value is written only on true.
bool ParseNumberToken(const std::string& token, double* value);

// Reads the next token and parses it. *value is written only on Number; the
// token read is left in *token for the caller's message.
NumberRead ReadNumber(FILE* file, const TokenPolicy& policy, double* value, std::string* token);

// The token as a message shows it: its first kTokenShownChars characters,
// followed by "..." when it is longer.
std::string TokenForMessage(const std::string& token);

// Prints the refusal of a token on standard output, one line:
// <prefix><fileKind> "<path>", <entry>: "<token>" is not a finite number.
void PrintRefusedNumber(const std::string& prefix, const char* fileKind, const std::string& path,
                        const std::string& entry, const std::string& token);
// The same line as text.
std::string RefusedNumberText(const std::string& prefix, const char* fileKind, const std::string& path,
                              const std::string& entry, const std::string& token);

}  // namespace view_synthesis
