// SPDX-License-Identifier: MIT
// The pictures qfimg writes as GEM IMG: PNG (through libpng), netpbm (PBM,
// PGM, PPM in plain or raw form, PAM) or GEM IMG itself (through the
// picture reader), told apart by their first bytes, never by their names.
// Each is handed out as rows of 8-bit R, G, B as often as asked: the writer
// takes one pass to learn the colours and one to write. The file's bytes
// are mapped (standard input is read whole), the pages read given back as
// a pass goes; no pass holds more than a row of pixels, but for interlaced
// PNG, which libpng hands out whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"

namespace qfimg {

class ImgInput {
public:
    enum class Kind { Png, Pnm, Gem };

    // Opens `path` ("-": standard input); null with `error` set (naming the
    // file) when it is not a picture qfimg reads, is cut short, has 0
    // pixels, more than 32767 a side or more than opt.maxPixels.
    // `module` is asked for the module when the file is GEM IMG.
    static std::unique_ptr<ImgInput> open(const std::string& path, const std::function<ModulePtr()>& module,
                                          const Options& opt, std::string& error);
    virtual ~ImgInput() = default;

    Kind kind() const { return kind_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // The pixel's size in micrometres, when the file gives it (PNG's pHYs,
    // a GEM IMG header); else 0.
    std::uint16_t pixelWidthUm() const { return pixelWidthUm_; }
    std::uint16_t pixelHeightUm() const { return pixelHeightUm_; }
    // What was done to the pixels on the way (alpha composited on white,
    // 16-bit channels rounded), for the user.
    const std::vector<std::string>& notes() const { return notes_; }
    // Black and white only, known from the format (PBM): rows can go to the
    // writer as they are (1 is black).
    bool bilevelRows() const { return bilevelRows_; }

    // Every row in order as width x 3 bytes (or, with bilevelRows() and
    // `packed`, as PBM's packed bits); the row function's false stops the
    // reading. false, with `error` set, when the picture cannot be read.
    using RowFn = std::function<bool(const std::uint8_t* row)>;
    virtual bool read(const RowFn& row, bool packed, std::string& error) = 0;

protected:
    Kind kind_ = Kind::Png;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint16_t pixelWidthUm_ = 0, pixelHeightUm_ = 0;
    std::vector<std::string> notes_;
    bool bilevelRows_ = false;
};

}  // namespace qfimg
