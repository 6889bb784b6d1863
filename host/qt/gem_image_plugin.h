// SPDX-License-Identifier: MIT
// The Qt 5 image I/O plugin for GEM Bitmap (IMG) pictures: format "gem",
// MIME type image/x-gem, read through libqf_picture.
#pragma once

#include <QImageIOPlugin>

class GemImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "gem.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};
