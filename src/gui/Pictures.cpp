#include "gui/Pictures.h"

#include <QFile>

#include <mutex>

// The icons live in a static library, whose resource registration the linker
// drops unless someone refers to it; this function is that reference.
static void registerIconResources() {
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(icons); });
}

namespace brenvik::gui {

namespace {

struct Picture {
    int number;
    const char *file;
};

const Picture Pictures[] = {
    {0, "new.svg"},   {1, "open.svg"},    {5, "report.svg"}, {6, "add.svg"},      {7, "find.svg"},
    {10, "edit.svg"}, {11, "delete.svg"}, {12, "about.svg"}, {13, "monitor.svg"}, {14, "exit.svg"},
};

QString resource(const char *file) {
    registerIconResources();
    return QStringLiteral(":/icons/") + QLatin1String(file);
}

QIcon ownDrawing(const char *file) {
    return QIcon(resource(file));
}

const char *const ProgramIconFile = "brenvik.svg";

} // namespace

QIcon picture(int number) {
    // Never the desktop's icon theme: its pictures for the same commands are
    // other pictures (Adwaita's plus is blue, its delete a red ring), and the
    // commands are known by theirs.
    for (const Picture &p : Pictures)
        if (p.number == number)
            return ownDrawing(p.file);
    return {};
}

QIcon indexWindowIcon() {
    return ownDrawing("indexfile.svg");
}

QIcon programIcon() {
    return ownDrawing(ProgramIconFile);
}

QByteArray programIconSvg() {
    QFile file(resource(ProgramIconFile));
    // A resource built into the program opens unless the build is broken.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace brenvik::gui
