// SPDX-License-Identifier: MIT
// Options::squarePixels: a picture of non-square pixels handed out as one
// of square pixels, by nearest neighbour, row by row as the file's come.
#pragma once

#include <memory>

#include "qf_reader/picture_reader.h"

namespace qf::reader {

// `picture` itself when its pixels are square (or of size 0 on an axis) or
// squarePixels is not asked for; else the squared picture, or null with
// `failure` set when it has more pixels than options.maxPixels.
std::unique_ptr<Picture> squareIfAsked(std::unique_ptr<Picture> picture, const Options& options,
                                       Failure& failure);

}  // namespace qf::reader
