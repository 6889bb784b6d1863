// SPDX-License-Identifier: MIT
// gdk-pixbuf's incremental load of a GEM picture (begin_load, load_increment,
// stop_load), decoded as its bytes arrive. The picture reader pulls the
// bytes it needs (the module seeks and reads block after block), so it runs
// on a thread of the load's own that takes turns with the caller's: only one
// of the two runs at a time, the reader from the moment an increment comes
// until it needs bytes that have not; it keeps its place on its own stack
// between increments. gdk-pixbuf's callbacks are made on the caller's thread.
//
// Memory stays bounded whatever the file's length: of the bytes handed in,
// the load keeps those from where the reader waits on and kKeptBehind bytes
// before them (the reader looks back to where the module's last line began
// when the file ends in it); bytes further back read as an error;
// once the picture is complete the rest are only counted. The increment
// that takes the file to 4 GiB is refused, as the reader refuses such a file.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "gem_pixbuf.h"
#include "qf_reader/picture_reader.h"

namespace qf::pixbuf {

class IncrementalLoad : public qf::reader::ArrivingFile {
public:
    IncrementalLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                    GdkPixbufModuleUpdatedFunc updated, gpointer user);
    ~IncrementalLoad() override;
    IncrementalLoad(const IncrementalLoad&) = delete;
    IncrementalLoad& operator=(const IncrementalLoad&) = delete;

    // load_increment: false, with `error` set, once the load has failed.
    bool add(const guchar* data, guint size, GError** error);
    // stop_load: the end of the file; false, with `error` set, when there
    // is no picture to show.
    bool stop(GError** error);

    // Bytes the load keeps before the place where the reader waits.
    static constexpr std::size_t kKeptBehind = std::size_t{1} << 18;

    // The reader's side.
    long readAt(void* dest, std::uint32_t count, std::uint64_t pos) override;
    std::uint64_t sizeSoFar() const override { return arrived_; }

private:
    // Bytes handed in, kept in pieces of kPiece bytes (the last one fills
    // up), so that small increments do not make many; the memory of pieces
    // let go is used again for the next ones.
    struct Piece {
        std::uint64_t start;
        std::vector<std::uint8_t> bytes;
    };
    static constexpr std::size_t kPiece = std::size_t{1} << 16;
    static constexpr std::size_t kSpares = 8;

    // The caller's side: the reader's turn, from its start, until it waits
    // for bytes or is done; then what it did is passed on to gdk-pixbuf.
    void readerTurn();
    void readerRuns();
    // Keeps what the reader may still read of the increment in hand.
    void keep();
    // Ends the reading where it stands: its bytes end, its rows are dropped.
    void abandon();
    bool failed(GError** error);

    // The reader's side: the caller's turn, until the next increment comes.
    void callerTurn();
    void reading();
    // Copies the bytes at `pos` from the pieces and the increment in hand.
    std::size_t copyOut(std::uint8_t* dest, std::size_t count, std::uint64_t pos) const;

    GdkPixbufModuleSizeFunc sizeFn_;
    GdkPixbufModulePreparedFunc preparedFn_;
    GdkPixbufModuleUpdatedFunc updatedFn_;
    gpointer user_;

    PixbufDecode decode_;
    GdkPixbufAnimation* frame_ = nullptr;
    int rowsReported_ = 0;
    GError* failure_ = nullptr;

    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable turn_;
    bool readerTurn_ = false;  // whose turn it is; the other waits
    bool started_ = false;     // the reader has started
    bool opened_ = false;      // the reader has opened the picture
    bool prepared_ = false;    // the caller has made its pixbuf (or failed to)
    bool readerDone_ = false;  // the reader has ended (its thread is joined once it has)
    bool ended_ = false;       // the file has ended: no more bytes come
    bool stopRows_ = false;    // the reading is abandoned: no more rows

    std::uint64_t arrived_ = 0;  // bytes handed in so far
    std::deque<Piece> pieces_;
    std::vector<std::vector<std::uint8_t>> spare_;
    const guchar* hand_ = nullptr;  // the increment in hand, during the reader's turn
    std::uint64_t handStart_ = 0;
    std::size_t handSize_ = 0;
    std::uint64_t waitingAt_ = 0;   // where the bytes begin that the reader waits for
    std::uint64_t waitingFor_ = 0;  // and where they end
};

}  // namespace qf::pixbuf
