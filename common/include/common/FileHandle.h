#pragma once

#include <cstdio>
#include <memory>
#include <string>

// Owned C streams and the one way the programs open their files.
namespace view_synthesis {

// Closes a FILE when its owner goes away.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Opens an input for reading ("rb" or "r"). Null for an empty name, a file
// that cannot be opened, and a directory: fopen succeeds on a directory, but
// every read of it fails, which would look like an empty input.
FileHandle OpenInput(const std::string& name, const char* mode = "rb");

// Creates (or truncates) an output for writing raw bytes; null on failure.
FileHandle CreateOutput(const std::string& name);

// Seeks back to the start; false on failure or without a file.
bool RewindFile(FILE* file);

// Closes the stream if one is held; false when closing reported an error
// (buffered bytes that could not be written).
bool CloseFile(FileHandle& file);

}  // namespace view_synthesis
