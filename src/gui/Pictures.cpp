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
    const char *themeName;
    const char *file;
};

const Picture Pictures[] = {
    {0, "document-new", "new.svg"},       {1, "document-open", "open.svg"}, {5, nullptr, "report.svg"},
    {6, "list-add", "add.svg"},           {7, "edit-find", "find.svg"},     {10, "document-edit", "edit.svg"},
    {11, "edit-delete", "delete.svg"},    {12, "help-about", "about.svg"},  {13, "video-display", "monitor.svg"},
    {14, "application-exit", "exit.svg"},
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
    for (const Picture &p : Pictures) {
        if (p.number != number)
            continue;
        // No theme has a globe struck by lightning, so picture 5 is always ours.
        if (!p.themeName)
            return ownDrawing(p.file);
        return QIcon::fromTheme(QLatin1String(p.themeName), ownDrawing(p.file));
    }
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
