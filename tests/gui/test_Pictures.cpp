// The picture list of the menu, the tool bar and the commands: the program's
// own drawings whatever icon theme the desktop has, so that a green plus
// stays a green plus and a red cross a red cross.

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "gui/Pictures.h"

using namespace brenvik::gui;

namespace {

const QColor ThemeColour(255, 0, 255);

// Every name a desktop's theme gives the pictures of the list, drawn as a
// square of one colour no picture of ours has.
const char *const ThemeNames[] = {"document-new",     "document-open",  "list-add",   "edit-find",
                                  "document-edit",    "edit-delete",    "help-about", "video-display",
                                  "application-exit", "network-server", "mail-send",  "dialog-information"};

void writeFile(const QString &name, const QByteArray &bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QImage imageOf(const QIcon &icon) {
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

bool hasThemeColour(const QImage &image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == ThemeColour)
                return true;
    return false;
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void thePicturesAreOursWhateverTheTheme_data();
    void thePicturesAreOursWhateverTheTheme();

private:
    void useTheme(const QString &name);

    QTemporaryDir themes;
    QStringList searchPaths;
    QString themeName;
};

void TestPictures::initTestCase() {
    QVERIFY(themes.isValid());
    searchPaths = QIcon::themeSearchPaths();
    themeName = QIcon::themeName();
    const QString theme = themes.filePath(QStringLiteral("square"));
    QVERIFY(QDir().mkpath(theme + QStringLiteral("/16x16/actions")));
    writeFile(theme + QStringLiteral("/index.theme"), "[Icon Theme]\nName=square\nDirectories=16x16/actions\n\n"
                                                      "[16x16/actions]\nSize=16\nType=Fixed\n");
    const QByteArray square = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
                              "<rect width=\"16\" height=\"16\" fill=\"#ff00ff\"/></svg>";
    for (const char *name : ThemeNames)
        writeFile(theme + QStringLiteral("/16x16/actions/") + QLatin1String(name) + QStringLiteral(".svg"), square);
    QIcon::setThemeSearchPaths({themes.path()});
}

void TestPictures::cleanupTestCase() {
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
}

void TestPictures::useTheme(const QString &name) {
    QIcon::setThemeName(name);
    // The theme really answers for its names: a picture that asked it
    // would be its square.
    if (!name.isEmpty())
        QVERIFY(hasThemeColour(imageOf(QIcon::fromTheme(QStringLiteral("list-add")))));
}

void TestPictures::thePicturesAreOursWhateverTheTheme_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("shown");
    for (int number = 0; number < 15; ++number) {
        const bool shown = number <= 1 || (number >= 5 && number <= 7) || number >= 10;
        QTest::addRow("picture %d", number) << number << shown;
    }
}

void TestPictures::thePicturesAreOursWhateverTheTheme() {
    QFETCH(int, number);
    QFETCH(bool, shown);
    useTheme(QString());
    const QImage plain = imageOf(picture(number));
    QCOMPARE(plain.isNull(), !shown);
    if (!shown)
        return;
    useTheme(QStringLiteral("square"));
    const QImage themed = imageOf(picture(number));
    QVERIFY(!hasThemeColour(themed));
    QCOMPARE(themed, plain);
}

QTEST_MAIN(TestPictures)
#include "test_Pictures.moc"
