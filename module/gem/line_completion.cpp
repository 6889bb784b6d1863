// SPDX-License-Identifier: MIT
#include "gem/line_completion.h"

#include "entry/routines.h"

namespace qf {
namespace {

void flip(ImgProc* proc) { proc->save.halfToggle = static_cast<std::int16_t>(1 - proc->save.halfToggle); }

}  // namespace

AfterLine completeLine(ImgProc* proc, DecodePath path) {
    ImgSave& s = proc->save;
    for (;;) {
        flip(proc);
        if (s.halfToggle == 0 && s.skipHalf != 0) {
            // A skipped half of the four-plane path is never delivered: a
            // count found in its rows, or still owed, goes with it.
            if (path == DecodePath::FourPlane) {
                s.repeatCount = 0;
                return AfterLine::NextLine;
            }
        } else {
            s.lineNo = static_cast<std::uint16_t>(s.lineNo + 1);  // counted before the call
            callRoutine<SoLineFn>(proc, SoRtnLine, static_cast<const std::uint8_t*>(proc->line));
            if (s.lineNo >= proc->header.hdrHeight) {
                callSignal(proc, SignalImageDone);
                return AfterLine::Return;
            }
            // A stop request is honoured before any owed copy.
            if (static_cast<std::uint16_t>(callSignal(proc, SignalLineDone)) != 0) return AfterLine::Return;
        }
        if (s.repeatCount == 0) return AfterLine::NextLine;
        s.repeatCount = static_cast<std::uint16_t>(s.repeatCount - 1);
        // The last copy of a delivered four-plane half keeps the toggle its
        // delivery set, so the scan line's other half is skipped.
        if (s.repeatCount == 0 && s.skipHalf != 0 && path == DecodePath::FourPlane)
            return AfterLine::NextLine;
        flip(proc);
        if (s.repeatCount == 0) return AfterLine::NextLine;
    }
}

}  // namespace qf
