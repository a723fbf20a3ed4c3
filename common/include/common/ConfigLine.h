#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace view_synthesis {

// One configuration entry: binds a key of the configuration file to a field of
// a settings object. Entries never own their fields; the constructor of each
// concrete entry stores its default into the field at once.
class ConfigLineBase {
 public:
  ConfigLineBase(const std::string& key, int32_t type);
  virtual ~ConfigLineBase();
  ConfigLineBase(const ConfigLineBase&) = delete;
  ConfigLineBase& operator=(const ConfigLineBase&) = delete;

  // Parses the value text into the bound field.
  virtual void SetValue(const std::string& value) = 0;
  // Writes one listing line "key : value\n" in the entry's format.
  virtual void Print(FILE* out) const = 0;

  const std::string& GetKey() const { return m_key; }
  // 1 string, 2 double, 3 int, 4 unsigned int, 5 char.
  int32_t GetType() const { return m_type; }

 private:
  std::string m_key;
  int32_t m_type;
};

// Text entry: the value is the whole token, possibly empty. Lists "%s : %s\n".
class ConfigLineStr : public ConfigLineBase {
 public:
  ConfigLineStr(const std::string& key, std::string* field, const char* defaultValue);
  void SetValue(const std::string& value) override;
  void Print(FILE* out) const override;

 private:
  std::string* m_field;
};

// Double entry parsed like atof. Lists "%s : %f\n".
class ConfigLineDbl : public ConfigLineBase {
 public:
  ConfigLineDbl(const std::string& key, double* field, double defaultValue);
  void SetValue(const std::string& value) override;
  void Print(FILE* out) const override;

 private:
  double* m_field;
};

// Int entry parsed like atoi. Lists "%s : %d\n".
class ConfigLineInt : public ConfigLineBase {
 public:
  ConfigLineInt(const std::string& key, int32_t* field, int32_t defaultValue);
  void SetValue(const std::string& value) override;
  void Print(FILE* out) const override;

 private:
  int32_t* m_field;
};

// Unsigned entry: atoi of the text converted to unsigned ("-1" gives
// 4294967295). Lists "%s : %d\n", the value shown as a signed int.
class ConfigLineUInt : public ConfigLineBase {
 public:
  ConfigLineUInt(const std::string& key, uint32_t* field, int32_t defaultValue);
  void SetValue(const std::string& value) override;
  void Print(FILE* out) const override;

 private:
  uint32_t* m_field;
};

// Char entry: the low 8 bits of atoi of the text (the number: "65" gives 'A').
// Lists "%s : %c\n".
class ConfigLineChar : public ConfigLineBase {
 public:
  ConfigLineChar(const std::string& key, char* field, char defaultValue);
  void SetValue(const std::string& value) override;
  void Print(FILE* out) const override;

 private:
  char* m_field;
};

// atoi without its undefined behaviour: the same result for every text whose
// number fits an int; larger numbers saturate to the long range and are then
// reduced to 32 bits, as the C library does on this platform.
int32_t ParseConfigInt(const std::string& text);
// atof: leading blanks skipped, parsing stops at the first unfitting character.
double ParseConfigDouble(const std::string& text);

}  // namespace view_synthesis
