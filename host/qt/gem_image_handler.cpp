// SPDX-License-Identifier: MIT
#include "gem_image_handler.h"

#include <qf_picture.h>

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QVariant>
#include <QtGlobal>
#include <memory>

namespace {

struct Close {
    void operator()(qf_picture* p) const { qf_picture_close(p); }
};

using PictureRef = std::unique_ptr<qf_picture, Close>;

// Dots per inch as Qt keeps them.
int dotsPerMetre(std::uint32_t dpi) { return qRound(dpi / 0.0254); }

// The picture of a whole file. Viewers take no notice of the resolution:
// the pixels come square, as the GNOME loader shows them.
PictureRef openPicture(const QByteArray& file, qf_picture_error& error) {
    qf_picture_options options;
    qf_picture_options_init(&options);
    options.square_pixels = 1;
    return PictureRef(
        qf_picture_open_memory(file.constData(), static_cast<std::size_t>(file.size()), &options, &error));
}

}  // namespace

bool GemImageHandler::canRead(QIODevice* device) {
    if (device == nullptr) return false;
    const QByteArray head = device->peek(16);
    return qf_picture_identify(head.constData(), static_cast<std::size_t>(head.size())) != 0;
}

bool GemImageHandler::canRead() const {
    if (!canRead(device())) return false;
    setFormat("gem");
    return true;
}

bool GemImageHandler::read(QImage* image) {
    // The reader needs the whole file (the module seeks).
    qf_picture_error error;
    const PictureRef picture = openPicture(device()->readAll(), error);
    if (!picture) {
        qWarning("GEM picture: %s", error.message);
        return false;
    }
    // What the reader warns of (a palette missing or not used) is said as
    // qfimg says it.
    for (std::size_t i = 0; i < qf_picture_warning_count(picture.get()); ++i)
        qWarning("GEM picture: %s", qf_picture_warning(picture.get(), i));
    QImage rgb(static_cast<int>(qf_picture_width(picture.get())),
               static_cast<int>(qf_picture_height(picture.get())), QImage::Format_RGB888);
    if (rgb.isNull()) {
        qWarning("GEM picture: not enough memory for %u x %u pixels", qf_picture_width(picture.get()),
                 qf_picture_height(picture.get()));
        return false;
    }
    const qf_picture_status status = qf_picture_read(picture.get(), QF_PICTURE_ROWS_RGB, rgb.bits(),
                                                     static_cast<std::size_t>(rgb.bytesPerLine()), &error);
    // An early end of the data is shown as the reader gives it: the rows
    // up to there, the background after them.
    if (status != QF_PICTURE_OK) qWarning("GEM picture: %s", error.message);
    if (status != QF_PICTURE_OK && status != QF_PICTURE_ENDED_EARLY) return false;
    rgb.setDotsPerMeterX(dotsPerMetre(qf_picture_dpi_x(picture.get())));
    rgb.setDotsPerMeterY(dotsPerMetre(qf_picture_dpi_y(picture.get())));
    *image = rgb;
    return true;
}

bool GemImageHandler::supportsOption(ImageOption option) const {
    return option == ImageFormat || option == Size;
}

QVariant GemImageHandler::option(ImageOption option) const {
    if (option == ImageFormat) return QImage::Format_RGB888;
    // The size before reading (viewers and thumbnailers lay out and scale
    // by it), in square pixels: the whole file is looked at without being
    // read, since the reader needs it whole; not on a sequential device.
    if (option == Size && device() != nullptr && !device()->isSequential()) {
        qf_picture_error error;
        const PictureRef picture = openPicture(device()->peek(device()->size()), error);
        if (picture)
            return QSize(static_cast<int>(qf_picture_width(picture.get())),
                         static_cast<int>(qf_picture_height(picture.get())));
    }
    return {};
}
