// SPDX-License-Identifier: MIT
// Reads a picture as a Qt program does, through QImageReader and whichever
// plugin claims it (QT_PLUGIN_PATH), and writes it as a binary PPM.
//     qf_qt_read_image IN OUT.ppm    prints "<format> <width> <height> <dots/m x> <dots/m y>",
//                                    then the size the reader gave before reading ("-1 -1" when none)
// Exit status 1, with QImageReader's error, when it cannot be read.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT.ppm\n", argv[0]);
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    const QByteArray format = reader.format();  // from the content: no name is given
    const QSize before = reader.size();
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", rgb.width(), rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        std::fwrite(rgb.constScanLine(y), 3, static_cast<std::size_t>(rgb.width()), out);
    if (std::fclose(out) != 0) return 1;
    std::printf("%s %d %d %d %d %d %d\n", format.constData(), rgb.width(), rgb.height(),
                image.dotsPerMeterX(), image.dotsPerMeterY(), before.width(), before.height());
    return 0;
}
