// SPDX-License-Identifier: MIT
#include "gem_image_plugin.h"

#include "gem_image_handler.h"

QImageIOPlugin::Capabilities GemImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const {
    if (format == "gem") return CanRead;
    // Another format's name is refused without looking at the device; with no name the content
    // decides, which takes an open device to peek at.
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    return GemImageHandler::canRead(device) ? CanRead : Capabilities{};
}

QImageIOHandler* GemImagePlugin::create(QIODevice* device, const QByteArray& format) const {
    // The caller owns the handler, which only borrows the device.
    auto* handler = new GemImageHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("gem") : format);
    return handler;
}
