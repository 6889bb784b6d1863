// SPDX-License-Identifier: MIT
// Where a converted picture goes. A regular file is replaced only once the
// picture is complete and on disk (its mode kept, a symlink's target
// written, its hard links kept); FIFOs, character devices and standard
// output are written straight through; an output that is one of the inputs
// is refused. Symlinks on the way are followed as the kernel's
// protected-symlinks rule has it, whatever the machine's setting: one in a
// sticky folder that others may write in only when it is the caller's or the
// folder owner's.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qf_reader/kept_buffer.h"

namespace qfimg {

// A file as the file system knows it, whatever path leads to it.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// A destination refused before anything was written: the message names it.
struct OutputRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // How the bytes reach the destination.
    enum class Mode {
        Stream,   // written straight through: standard output, a FIFO, a device
        Replace,  // a temporary file in the destination's folder, then renamed or linked into place
        InPlace,  // a temporary file (beside it, else in $TMPDIR), copied into the existing file at the end
    };

    // Opens `path` ("-" is standard output). `inputs` are the files being
    // read: writing any of them is refused. With `noClobber` an existing
    // regular file is left alone and skipped() is true. Throws
    // OutputRefused when the destination cannot be written.
    OutputFile(const std::string& path, const std::vector<FileId>& inputs, bool noClobber);
    ~OutputFile();  // drops an uncommitted picture; the destination stays as it was
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool skipped() const { return skipped_; }
    std::FILE* stream() const { return stream_; }
    // The name used in messages ("<stdout>" for standard output).
    const std::string& name() const { return name_; }
    // Completes the destination; false with `error` set otherwise. When
    // `noClobber` was given and the file appeared meanwhile, it is left
    // alone and skipped() becomes true.
    bool commit(std::string& error);

private:
    void openStream(int fd, bool owned);
    int openTemporary(int dirFd, const std::string& dirPath);  // 0, or the errno
    bool closeStream(std::string& error);
    bool commitInPlace(std::string& error);
    bool reserve(off_t size, off_t had, std::string& error);
    void keepSpare();
    bool copyOver(off_t size, std::string& error);
    bool commitReplace(std::string& error);

    int dirFd_ = -1;       // the folder that holds the destination (symlinks followed)
    std::string leaf_;     // the destination's name in it
    std::string dirPath_;  // that folder, for messages
    std::string name_;
    Mode mode_ = Mode::Stream;
    bool noClobber_ = false;
    bool exists_ = false;
    bool skipped_ = false;
    mode_t targetMode_ = 0;
    int fd_ = -1;             // the stream's file descriptor (temporary or destination), ours to close
    int destFd_ = -1;         // InPlace: the existing file, opened for writing
    bool anonymous_ = false;  // the temporary has no name (O_TMPFILE)
    int tempDirFd_ = -1;      // the temporary's folder: dirFd_, or $TMPDIR's (then ours to close)
    std::string tempDirPath_;
    std::string tempName_;     // a named temporary in tempDirFd_, removed on interrupt
    bool spare_ = false;       // InPlace: tempName_ is kept should the copy fail
    bool staleSpare_ = false;  // a spare of a killed run lies beside the destination
    void* tempSlot_ = nullptr;
    std::FILE* stream_ = nullptr;
    // stdio's buffer, kept on the thread for its next file. 64 KB: larger
    // writes are copied into the kernel markedly slower here; the buffer is
    // never cleared, only filled by the writer.
    using Buffer = qf::reader::KeptBuffer<qf::reader::KeptKind::OutputStream, std::size_t{1} << 16>;
    Buffer buffer_;
};

// SIGINT, SIGTERM and SIGHUP remove the named temporaries in work and end
// the program with the signal. After stopOnSignals() (a batch) the first one
// only sets stopSignal(), for the batch to stop and end through
// endBySignal(); a second one ends it at once.
void stopOnSignals();
int stopSignal();  // 0 while none came
[[noreturn]] void endBySignal(int sig);

// The identity of an input path, or of an open descriptor; false when it
// cannot be had.
bool fileIdOf(const std::string& path, FileId& id);
bool fileIdOf(int fd, FileId& id);

// `status`, or 1 when a write to standard output failed,
// said on standard error; standard output is flushed.
int checkStandardOutput(int status);

}  // namespace qfimg
