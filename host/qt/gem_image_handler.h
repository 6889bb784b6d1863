// SPDX-License-Identifier: MIT
// Reads one GEM picture from a device: identified from its first bytes,
// decoded whole through libqf_picture into an RGB image.
#pragma once

#include <QImageIOHandler>

class GemImageHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    // Whether the device's next bytes begin a GEM picture; the device's
    // position stays where it was.
    static bool canRead(QIODevice* device);
};
