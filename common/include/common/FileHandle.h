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

// Opens an output for writing raw bytes, creating it when it does not exist;
// null on failure. An existing file is not truncated here: WriteOutputBytes
// does that at the first write, so a run that ends before writing anything
// leaves an earlier result as it was.
FileHandle CreateOutput(const std::string& name);

// Writes the bytes at the stream's position and flushes them. A write at the
// start of a regular file first cuts the file to nothing, so the file holds
// exactly what this run writes. True when every byte went out.
bool WriteOutputBytes(FILE* file, const void* bytes, size_t count);

// Why `name` cannot be opened for reading, as the system puts it ("No such
// file or directory", "Is a directory"; "no file name given" for an empty
// name). Meant for the message after a failed open.
std::string OpenFailureReason(const std::string& name);

// Seeks back to the start; false on failure or without a file.
bool RewindFile(FILE* file);

// Closes the stream if one is held; false when closing reported an error
// (buffered bytes that could not be written).
bool CloseFile(FileHandle& file);

}  // namespace view_synthesis
