// Build-time tool: renders one SVG drawing of the resource bundle to a PNG
// of the size the program expects.
//   render_svg <in.svg> <out.png> <width> <height> [colour]
// A colour replaces every "@COLOR@" of the drawing, so one drawing gives a
// picture's normal and highlighted forms. Words are set in DejaVu Sans, the
// font the workstation's packages bring.
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>
#include <cstdlib>

namespace {

int fail(const char *what, const char *path) {
    std::fprintf(stderr, "render_svg: %s: %s\n", what, path);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: render_svg <in.svg> <out.png> <width> <height> [colour]\n");
        return 2;
    }
    // Words in a drawing need the fonts, which only an application object
    // reaches (the build runs this on the offscreen platform).
    int appArgc = 1;
    QGuiApplication app(appArgc, argv);
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) return fail("cannot read", argv[1]);
    QByteArray drawing = in.readAll();
    if (argc == 6) drawing.replace("@COLOR@", argv[5]);
    if (drawing.contains("@COLOR@")) return fail("the drawing needs a colour", argv[1]);

    QSvgRenderer renderer(drawing);
    if (!renderer.isValid()) return fail("not a drawing", argv[1]);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    if (width <= 0 || height <= 0) return fail("bad size for", argv[2]);
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG") || !out.commit())
        return fail("cannot write", argv[2]);
    return 0;
}
