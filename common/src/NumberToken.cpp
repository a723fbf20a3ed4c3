/*
 * Takes numbers from a text stream one word at a time. ReadToken cuts out the next word,
 * ParseNumberToken accepts it only if the whole word is a finite number, and ReadNumber chains the
 * two, leaving the word with the caller so that the refusal texts can quote it. The caller's
 * policy sets the separators and whether one is swallowed, and so where the next read starts.
 */
#include "common/NumberToken.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace view_synthesis {

namespace {

bool isSeparator(const TokenPolicy& policy, int c) {
  // strchr also finds the terminating NUL of the list, so without the first test a NUL byte would
  // count as a separator.
  return c != '\0' && std::strchr(policy.separators, c) != nullptr;
}

}  // namespace

TokenRead ReadToken(FILE* file, const TokenPolicy& policy, std::string* token) {
  token->clear();
  if (!file) return TokenRead::ReadError;
  int c = std::getc(file);
  while (c != EOF && std::isspace(c)) c = std::getc(file);
  if (c == EOF) return std::ferror(file) ? TokenRead::ReadError : TokenRead::EndOfFile;
  // A separator met first gives an empty token, which ParseNumberToken refuses: with ',' consumed,
  // "1,,2" reads as "1", "" and "2".
  while (c != EOF && !std::isspace(c) && !isSeparator(policy, c)) {
    token->push_back(static_cast<char>(c));
    // A token past the limit is no value of these files; reading on could
    // last forever on an endless input (a device such as /dev/zero).
    if (token->size() > kMaxTokenChars) return TokenRead::TooLong;
    c = std::getc(file);
  }
  // Without this check a word cut short by a read error, such as "12" from "123", would pass as a
  // number.
  if (std::ferror(file)) return TokenRead::ReadError;
  if (c != EOF && isSeparator(policy, c) && !policy.consumeSeparator) std::ungetc(c, file);
  return TokenRead::Token;
}

bool ParseNumberToken(const std::string& token, double* value) {
  if (token.empty() || token.size() > kMaxTokenChars) return false;
  const char* begin = token.c_str();
  char* end = nullptr;
  // A NUL inside the token stops strtod early, so the end test fails. "nan", "inf" and an
  // overflowing "1e999" parse fully but are not finite.
  const double parsed = std::strtod(begin, &end);
  // strtod skips leading white space; a token holds none, so a full parse
  // ends exactly at the token's end.
  if (end != begin + token.size() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

NumberRead ReadNumber(FILE* file, const TokenPolicy& policy, double* value, std::string* token) {
  switch (ReadToken(file, policy, token)) {
    case TokenRead::EndOfFile: return NumberRead::EndOfFile;
    case TokenRead::ReadError: return NumberRead::ReadError;
    case TokenRead::TooLong: return NumberRead::NotANumber;
    case TokenRead::Token: break;
  }
  return ParseNumberToken(*token, value) ? NumberRead::Number : NumberRead::NotANumber;
}

std::string TokenForMessage(const std::string& token) {
  if (token.size() <= kTokenShownChars) return token;
  return token.substr(0, kTokenShownChars) + "...";
}

std::string RefusedNumberText(const std::string& prefix, const char* fileKind, const std::string& path,
                              const std::string& entry, const std::string& token) {
  return prefix + fileKind + " \"" + path + "\", " + entry + ": \"" + TokenForMessage(token) +
         "\" is not a finite number.\n";
}

void PrintRefusedNumber(const std::string& prefix, const char* fileKind, const std::string& path,
                        const std::string& entry, const std::string& token) {
  std::fputs(RefusedNumberText(prefix, fileKind, path, entry, token).c_str(), stdout);
}

}  // namespace view_synthesis
