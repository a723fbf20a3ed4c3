/*
 * Ties configuration keys to fields owned by the caller, one class per value type. Each
 * constructor writes the default into the field at once, SetValue overwrites it from text, and
 * Print shows its current value. The objects keep only a pointer to the field, so the field must
 * outlive them.
 */
#include "common/ConfigLine.h"

#include <cstdlib>

namespace view_synthesis {

// Parsing stops at the first character that does not fit: "12abc" gives 12, and text without a
// leading number gives 0.
int32_t ParseConfigInt(const std::string& text) {
  // strtol saturates out-of-range numbers instead of leaving undefined
  // behaviour; the narrowing then keeps the low 32 bits, which is what atoi
  // gives on this platform for every number strtol can represent.
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// As with integers, trailing text is ignored and text without a number gives 0.
double ParseConfigDouble(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

ConfigLineBase::ConfigLineBase(const std::string& key, int32_t type) : m_key(key), m_type(type) {}

ConfigLineBase::~ConfigLineBase() = default;

ConfigLineStr::ConfigLineStr(const std::string& key, std::string* field, const char* defaultValue)
    : ConfigLineBase(key, 1), m_field(field) {
  *m_field = defaultValue != nullptr ? defaultValue : "";
}

void ConfigLineStr::SetValue(const std::string& value) { *m_field = value; }

void ConfigLineStr::Print(FILE* out) const {
  std::fprintf(out, "%s : %s\n", GetKey().c_str(), m_field->c_str());
}

ConfigLineDbl::ConfigLineDbl(const std::string& key, double* field, double defaultValue)
    : ConfigLineBase(key, 2), m_field(field) {
  *m_field = defaultValue;
}

void ConfigLineDbl::SetValue(const std::string& value) { *m_field = ParseConfigDouble(value); }

void ConfigLineDbl::Print(FILE* out) const { std::fprintf(out, "%s : %f\n", GetKey().c_str(), *m_field); }

ConfigLineInt::ConfigLineInt(const std::string& key, int32_t* field, int32_t defaultValue)
    : ConfigLineBase(key, 3), m_field(field) {
  *m_field = defaultValue;
}

void ConfigLineInt::SetValue(const std::string& value) { *m_field = ParseConfigInt(value); }

void ConfigLineInt::Print(FILE* out) const { std::fprintf(out, "%s : %d\n", GetKey().c_str(), *m_field); }

ConfigLineUInt::ConfigLineUInt(const std::string& key, uint32_t* field, int32_t defaultValue)
    : ConfigLineBase(key, 4), m_field(field) {
  *m_field = static_cast<uint32_t>(defaultValue);
}

// Goes through the signed parser, so "-1" is stored as 4294967295; Print casts back and shows -1
// again.
void ConfigLineUInt::SetValue(const std::string& value) {
  *m_field = static_cast<uint32_t>(ParseConfigInt(value));
}

void ConfigLineUInt::Print(FILE* out) const {
  std::fprintf(out, "%s : %d\n", GetKey().c_str(), static_cast<int32_t>(*m_field));
}

ConfigLineChar::ConfigLineChar(const std::string& key, char* field, char defaultValue)
    : ConfigLineBase(key, 5), m_field(field) {
  *m_field = defaultValue;
}

// The text is a character code, not the character itself: "65" stores 'A', and so does "321",
// because only the low eight bits are kept. Print shows the character.
void ConfigLineChar::SetValue(const std::string& value) {
  *m_field = static_cast<char>(static_cast<unsigned char>(ParseConfigInt(value) & 0xFF));
}

void ConfigLineChar::Print(FILE* out) const { std::fprintf(out, "%s : %c\n", GetKey().c_str(), *m_field); }

}  // namespace view_synthesis
