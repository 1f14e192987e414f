// The class library's file stream on Windows paths of the prefix.
#pragma once

#include "platform/host_io.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvt {

class TFileStream {
  public:
    enum Mode {
        fmOpenRead, // an existing file, for reading
        fmCreate,   // a new or emptied file, for writing
    };

    // Raises EFOpenError ("Cannot open file %s") or EFCreateError ("Cannot create file %s: "
    // and the reason). A read-only file cannot be created over, as on Windows (also when
    // running as root).
    TFileStream(const std::string& fileName, Mode mode);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Size() const;
    int64_t Position() const { return FPosition; }

    // Up to `count` bytes; the number read.
    size_t Read(void* buffer, size_t count);
    size_t Write(const void* buffer, size_t count);
    // Exactly `count` bytes, else EReadError ("Stream read error. ") / EWriteError ("Stream
    // write error. "), followed by the file's name and the reason.
    void ReadBuffer(void* buffer, size_t count);
    void WriteBuffer(const void* buffer, size_t count);

  private:
    std::string FFileName;
    int FHandle = -1;
    int64_t FPosition = 0;
    int FError = 0; // errno of the last failed Read or Write
};

} // namespace kvt

namespace kvt {

// A file written piece by piece through a temporary file beside it, which Commit renames over
// it once every byte is written: until then, and after any failure, the file is as it was.
// Raises EFCreateError ("Cannot create file %s: " and the reason) where the file stream could
// not create the file, and EWriteError ("Stream write error. " and which file and why) when the
// bytes cannot be written. Dropped without Commit, it removes its temporary file.
class AtomicFileWriter {
  public:
    explicit AtomicFileWriter(const std::string& fileName);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void Write(const void* data, size_t size);
    void Commit();

  private:
    [[noreturn]] void fail(int err);
    void discard();

    std::string FFileName;
    hostio::FileReplacement FFile; // keeps the replaced file's mode and owner
    bool FExisted = false;
    bool FOpen = false;
};

// The whole file in one AtomicFileWriter.
void WriteFileAtomically(const std::string& fileName, const void* data, size_t size);

} // namespace kvt
