// SPDX-License-Identifier: MIT
#include "incremental_load.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "loading_frame.h"

namespace qf::pixbuf {

// Feeds a reader that pulls bytes from chunks that are pushed, by running it on its own thread in
// turns with the caller. add() exposes a chunk as hand_ and, once enough has arrived, readerTurn()
// lets the thread run until it needs more bytes, has opened the header or is done. The pixbuf and
// gdk-pixbuf's callbacks stay on the caller's thread. Since one side waits while the other works,
// the handover under mutex_ also protects the fields they share. keep() saves bytes the reader may
// still want; stop() and abandon() let the thread finish.
IncrementalLoad::IncrementalLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                                 GdkPixbufModuleUpdatedFunc updated, gpointer user)
    : sizeFn_(size), preparedFn_(prepared), updatedFn_(updated), user_(user) {}

IncrementalLoad::~IncrementalLoad() {
    // The thread has to be joined before the members go: destroying a joinable std::thread
    // terminates the process.
    abandon();
    if (frame_ != nullptr) g_object_unref(frame_);
    g_clear_error(&failure_);
}

bool IncrementalLoad::failed(GError** error) {
    if (error != nullptr && *error == nullptr) *error = g_error_copy(failure_);
    return false;
}

bool IncrementalLoad::add(const guchar* data, guint size, GError** error) {
    if (failure_ != nullptr) return failed(error);
    if (!sizeAllowed(arrived_ + size, true, &failure_)) {
        abandon();
        return failed(error);
    }
    if (readerDone_) {
        // The picture is complete: the rest of the file is only counted.
        arrived_ += size;
        return true;
    }
    // hand_ borrows the caller's buffer for this call alone and is cleared before returning.
    hand_ = data;
    handStart_ = arrived_;
    handSize_ = size;
    arrived_ += size;
    try {
        // Woken only when what it waits for has come.
        if (!started_ || arrived_ >= waitingFor_) readerTurn();
        // Runs after the reader's turn, which may move waitingAt_, and while hand_ still points at
        // the chunk.
        keep();
    } catch (const std::bad_alloc&) {
        // No exception may leave for gdk-pixbuf's C code.
        if (failure_ == nullptr)
            g_set_error_literal(&failure_, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                "not enough memory for the file");
        abandon();
    }
    hand_ = nullptr;
    handSize_ = 0;
    return failure_ == nullptr || failed(error);
}

bool IncrementalLoad::stop(GError** error) {
    if (failure_ == nullptr && !readerDone_) {
        ended_ = true;
        readerTurn();  // no bytes to wait for: it reads to its end
    }
    if (failure_ != nullptr) return failed(error);
    GdkPixbuf* pixbuf = decode_.finish(error);
    if (pixbuf == nullptr) return false;
    g_object_unref(pixbuf);  // the caller holds its own since `prepared`
    return true;
}

void IncrementalLoad::abandon() {
    // ended_ stops readAt() from waiting and stopRows_ stops the rows, so the turn below takes the
    // thread to its end and joins it.
    stopRows_ = ended_ = true;
    if (started_ && !readerDone_) readerTurn();
    pieces_.clear();
}

void IncrementalLoad::readerTurn() {
    if (!started_) {
        try {
            // The new thread first waits in reading() for its turn, so no decoding starts here.
            reader_ = std::thread([this] { reading(); });
        } catch (const std::system_error& e) {
            g_set_error(&failure_, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "cannot start the reading: %s",
                        e.what());
            return;
        }
        started_ = true;
    }
    readerRuns();
    if (opened_ && !prepared_) {
        // The header is read: the pixbuf, at the size asked for, then the rows.
        prepared_ = true;
        if (!stopRows_ && decode_.prepare(sizeFn_, user_, true)) {
            GdkPixbuf* pixbuf = decode_.pixbuf();
            // gdk-pixbuf notes these for a picture it wraps itself; the
            // thumbnailer records them.
            gdk_pixbuf_set_option(pixbuf, "original-width", std::to_string(decode_.info().width).c_str());
            gdk_pixbuf_set_option(pixbuf, "original-height", std::to_string(decode_.info().height).c_str());
            frame_ = newLoadingFrame(pixbuf);
            if (preparedFn_ != nullptr) preparedFn_(pixbuf, frame_, user_);
        } else {
            // The thread still gets the turn below, to skip the rows and end; decode_ keeps the
            // error.
            stopRows_ = true;
        }
        readerRuns();
    }
    // Reports just the new rows: with 10 reported and 16 done, the callback gets y = 10 and height
    // 6.
    if (frame_ != nullptr && !stopRows_ && decode_.rowsDone() > rowsReported_) {
        GdkPixbuf* pixbuf = decode_.pixbuf();
        if (updatedFn_ != nullptr)
            updatedFn_(pixbuf, 0, rowsReported_, gdk_pixbuf_get_width(pixbuf),
                       decode_.rowsDone() - rowsReported_, user_);
        rowsReported_ = decode_.rowsDone();
    }
    if (!readerDone_) return;
    reader_.join();
    pieces_.clear();
    if (decode_.complete()) {
        setFrameLoaded(frame_);
    } else if (!ended_ && failure_ == nullptr) {
        // The reader ended before the file did: it failed.
        if (GdkPixbuf* none = decode_.finish(&failure_)) g_object_unref(none);
    }
}

void IncrementalLoad::readerRuns() {
    std::unique_lock<std::mutex> lock(mutex_);
    readerTurn_ = true;
    turn_.notify_all();
    // On return the reader is either blocked in callerTurn() or done. The predicate guards against
    // spurious wakeups.
    turn_.wait(lock, [this] { return !readerTurn_; });
}

void IncrementalLoad::callerTurn() {
    std::unique_lock<std::mutex> lock(mutex_);
    readerTurn_ = false;
    turn_.notify_all();
    turn_.wait(lock, [this] { return readerTurn_; });
}

void IncrementalLoad::reading() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // If the turn was given before the thread got here, the predicate already holds and the
        // missed notification does no harm.
        turn_.wait(lock, [this] { return readerTurn_; });
    }
    if (decode_.open(*this)) {
        opened_ = true;
        callerTurn();  // the caller makes the pixbuf
        if (!stopRows_) decode_.read(&stopRows_);
    }
    // readerDone_ is set under the same lock as the turn, so the woken caller sees both.
    std::lock_guard<std::mutex> lock(mutex_);
    readerDone_ = true;
    readerTurn_ = false;
    turn_.notify_all();
}

long IncrementalLoad::readAt(void* dest, std::uint32_t count, std::uint64_t pos) {
    // Waits for the whole request: for 512 bytes at 1000 with 1200 arrived, waitingFor_ is 1512.
    // Once ended_ is set, the 200 bytes there are returned.
    while (!ended_ && pos + count > arrived_) {
        waitingAt_ = pos;
        waitingFor_ = pos + count;
        callerTurn();
    }
    const std::uint64_t oldest = !pieces_.empty()   ? pieces_.front().start
                                 : hand_ != nullptr ? handStart_
                                                    : arrived_;
    if (pos < oldest) {
        errno = ESPIPE;  // no longer kept
        return -1;
    }
    if (pos >= arrived_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, arrived_ - pos));
    return static_cast<long>(copyOut(static_cast<std::uint8_t*>(dest), n, pos));
}

std::size_t IncrementalLoad::copyOut(std::uint8_t* dest, std::size_t count, std::uint64_t pos) const {
    std::size_t done = 0;
    // Finds the first piece starting after pos, then steps back to the one that may hold it: with
    // starts 0 and 100, pos 50 leads to the first.
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), pos,
                                  [](std::uint64_t p, const Piece& q) { return p < q.start; });
    if (piece != pieces_.begin()) --piece;
    for (; piece != pieces_.end() && done < count; ++piece) {
        const std::uint64_t at = pos + done;
        if (at < piece->start || at - piece->start >= piece->bytes.size()) continue;
        const std::size_t off = static_cast<std::size_t>(at - piece->start);
        const std::size_t k = std::min(count - done, piece->bytes.size() - off);
        std::memcpy(dest + done, piece->bytes.data() + off, k);
        done += k;
    }
    // What the pieces lack comes from the current chunk, which follows them in the file.
    if (done < count && hand_ != nullptr && pos + done >= handStart_) {
        const std::size_t off = static_cast<std::size_t>(pos + done - handStart_);
        const std::size_t k = std::min(count - done, handSize_ - off);
        std::memcpy(dest + done, hand_ + off, k);
        done += k;
    }
    return done;
}

void IncrementalLoad::keep() {
    if (readerDone_) return;
    // The min keeps the unsigned subtraction from wrapping near the start of the file.
    const std::uint64_t keepFrom = waitingAt_ - std::min<std::uint64_t>(waitingAt_, kKeptBehind);
    // A piece goes only when it lies wholly before keepFrom; up to kSpares buffers are kept for
    // reuse.
    while (!pieces_.empty() && pieces_.front().start + pieces_.front().bytes.size() <= keepFrom) {
        if (spare_.size() < kSpares) spare_.push_back(std::move(pieces_.front().bytes));
        pieces_.pop_front();
    }
    // If keepFrom lies inside the chunk, the loop above has dropped every piece, so the pieces
    // stay contiguous, as copyOut() needs.
    std::uint64_t at = std::max(keepFrom, handStart_);
    while (at < arrived_) {
        if (pieces_.empty() || pieces_.back().bytes.size() == kPiece) {
            Piece next{at, {}};
            if (spare_.empty()) {
                next.bytes.reserve(kPiece);
            } else {
                next.bytes = std::move(spare_.back());
                spare_.pop_back();
                next.bytes.clear();
            }
            pieces_.push_back(std::move(next));
        }
        std::vector<std::uint8_t>& bytes = pieces_.back().bytes;
        // Fills the last piece up to kPiece before another is begun, so one chunk may span several
        // pieces.
        const std::size_t k =
            static_cast<std::size_t>(std::min<std::uint64_t>(arrived_ - at, kPiece - bytes.size()));
        const guchar* from = hand_ + (at - handStart_);
        bytes.insert(bytes.end(), from, from + k);
        at += k;
    }
}

}  // namespace qf::pixbuf
