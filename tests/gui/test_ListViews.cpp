// The report list the windows share: read through the accessibility
// interface as a table of rows and cells, moved through from the keyboard as
// a list of rows, every row the same height.

#include <QAbstractTableModel>
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QDebug>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <climits>
#include <cstdlib>

#include "core/base/Cp1251.h"
#include "gui/ListModels.h"
#include "gui/ListViews.h"

using namespace brenvik;
using namespace brenvik::gui;

namespace {

// The nick is written as UTF-8 and converted to the code page the record holds, so Cyrillic can be
// typed plainly in these tests. Password and extra text are the same in all rows, so column 3
// reads "note" throughout.
TContactEntry contact(const char *nick, std::uint32_t uin) {
    return makeContact(utf8ToCp1251(nick).value(), uin, 7, "note");
}

// A style that notes what it is asked to draw: the focus frames, and the
// cells it draws whole.
class DrawingRecorder : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int focusFrames = 0;
    int cells = 0;

    // The override is const, as the base class requires, so the counter is reached through
    // const_cast. That is allowed because the recorders in these tests are not const objects. The
    // call still goes on to the real style, so what appears on the screen is unchanged.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override {
        if (element == PE_FrameFocusRect)
            ++const_cast<DrawingRecorder *>(this)->focusFrames;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
    // CE_ItemViewItem is the request to draw a complete cell. A delegate that lays out the text
    // itself does not make it, so this count tells the two ways of drawing apart.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override {
        if (element == CE_ItemViewItem)
            ++const_cast<DrawingRecorder *>(this)->cells;
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

// QTest calls init() before and cleanup() after each test function, and again for each row of a
// data table. Each run therefore starts with a new window, four contacts and nothing selected.
class TestListViews : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsAsATableOfRowsAndCells();
    void keysMoveByWholeRows();
    void noFocusFrameWhileNothingIsSelected();
    void aKeySelectsTheRowItLandsOnEvenWhenCurrent_data();
    void aKeySelectsTheRowItLandsOnEvenWhenCurrent();
    void rowsFollowAMovedEntry_data();
    void rowsFollowAMovedEntry();
    void rowsHaveOneHeightAndNoGrid();
    void removedRowsLeaveRowsInStep();
    void cellsLookAsTheStyleDrawsThem_data();
    void cellsLookAsTheStyleDrawsThem();
    void theCommonStylesAreKnownByTheirNames_data();
    void theCommonStylesAreKnownByTheirNames();
    void placesRowsAsATableViewDoes();
    void theMostRowsAViewCanNumberArePlaced();

private:
    // Owns the widgets and the model below through Qt's parent and child relation. The plain
    // pointers are valid from init() until cleanup() and must not be deleted separately.
    std::unique_ptr<QWidget> window;
    ContactListModel *model = nullptr;
    ReportListView *view = nullptr;
    QLineEdit *after = nullptr;
};

void TestListViews::init() {
    window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    model = new ContactListModel(window.get());
    view = new ReportListView(window.get());
    view->setModel(model);
    view->setColumnWidths({81, 82, 83, 98});
    // Created after the list, which puts it next in the tab order. keysMoveByWholeRows relies on
    // this when it expects Tab to arrive here.
    after = new QLineEdit(window.get());
    layout->addWidget(view);
    layout->addWidget(after);
    const std::vector<TContactEntry> rows{contact("Алиса", 1), contact("Bob", 2), contact("Вячеслав", 3),
                                          contact("zed", 4294967295u)};
    model->append(rows);
    window->show();
    // Keyboard focus and repainting need a window that is really on the screen, and show() alone
    // returns before that is so.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestListViews::cleanup() {
    window.reset();
}

void TestListViews::readsAsATableOfRowsAndCells() {
    // Asks Qt for the interface a screen reader would get, so the test sees the list as such a
    // program does and not through the view's own methods.
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::Table);
    QAccessibleTableInterface *table = list->tableInterface();
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(table->columnCount(), 4);
    // The column descriptions have to be the model's header titles, since a screen reader reads
    // them out along with the cells.
    QCOMPARE(table->columnDescription(0), QStringLiteral("Ник"));
    QCOMPARE(table->columnDescription(3), QStringLiteral("Дополнительно"));
    // The cells cover Cyrillic and Latin text and numbers, and the last row's 4294967295 would
    // read as -1 if it were taken as signed.
    const struct {
        int row, column;
        const char *text;
    } cells[] = {{0, 0, "Алиса"}, {1, 1, "2"}, {2, 0, "Вячеслав"}, {3, 1, "4294967295"}, {3, 3, "note"}};
    for (const auto &cell : cells) {
        QAccessibleInterface *item = table->cellAt(cell.row, cell.column);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::Cell);
        QCOMPARE(item->text(QAccessible::Name), QString::fromUtf8(cell.text));
    }

    // Taking the focus makes row 0 current without selecting it, so Down lands on row 1, and that
    // is the one row reported as selected.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(table->selectedRowCount(), 1);
    QCOMPARE(table->selectedRows(), QList<int>{1});
}

void TestListViews::keysMoveByWholeRows() {
    view->setFocus();
    QVERIFY(view->hasFocus());
    // Gives -1 both for no selected row and for several, so a comparison with a row number also
    // proves that exactly one row is selected.
    const auto selectedRow = [&] {
        const QModelIndexList rows = view->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    };
    // Each key and the row it lands on; the selection is that whole row.
    const struct {
        Qt::Key key;
        int row;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Up, 0},    {Qt::Key_End, 3}, {Qt::Key_Up, 2},
                 {Qt::Key_Home, 0}, {Qt::Key_Right, 0}, {Qt::Key_End, 3}, {Qt::Key_PageUp, 0}};
    for (const auto &step : steps) {
        QTest::keyClick(view, step.key);
        QCOMPARE(view->currentIndex().row(), step.row);
        QCOMPARE(selectedRow(), step.row);
        // One selected row means four selected cells. A count of 1 would mean that the key had
        // selected a single cell.
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), model->columnCount());
    }
    // Tab leaves the list instead of walking its cells.
    QTest::keyClick(view, Qt::Key_Tab);
    QVERIFY(after->hasFocus());
}

// A focus frame on a row that is not selected looks like a selection, and
// the commands on the selected row are off. Qt makes the first row current
// when the list takes the focus; that row is framed only once it is selected.
void TestListViews::noFocusFrameWhileNothingIsSelected() {
    // Lives on the stack, and a widget does not take ownership of the style set on it, so the view
    // has to be given back its default style before this function ends.
    DrawingRecorder recorder(QStyleFactory::create(QStringLiteral("fusion")));
    view->setStyle(&recorder);
    // repaint() paints before it returns, unlike update(), so the count belongs to exactly this
    // one drawing of the list. Resetting it first leaves out frames drawn in between.
    const auto framesDrawn = [&] {
        recorder.focusFrames = 0;
        view->viewport()->repaint();
        return recorder.focusFrames;
    };
    view->setFocus();
    QVERIFY(view->hasFocus());
    QCOMPARE(view->currentIndex().row(), 0);
    QVERIFY(!view->selectionModel()->hasSelection());
    QCOMPARE(framesDrawn(), 0);

    // Keys still go on from the first row, and the row they land on is framed.
    QTest::keyClick(view, Qt::Key_Down);
    // The row the focus had made current was 0, so Down arrives at row 1.
    QCOMPARE(view->selectionModel()->selectedRows(), QModelIndexList{model->index(1, 0)});
    QCOMPARE(framesDrawn(), 1);

    // The selection gone, the row it was on stays current, unframed.
    view->selectionModel()->clearSelection();
    // Clearing the selection leaves the current row alone, so the next Down starts from row 1 and
    // selects row 2.
    QCOMPARE(view->currentIndex().row(), 1);
    QCOMPARE(framesDrawn(), 0);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(framesDrawn(), 1);
    view->setStyle(nullptr);
}

// In these cases the key has nowhere to go, so the current row does not change. A list that
// selected rows only on such a change would leave nothing selected. In the last column, -1 stands
// for no selected row.
void TestListViews::aKeySelectsTheRowItLandsOnEvenWhenCurrent_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current"); // current but not selected
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("selected");
    QTest::newRow("Home on a one-row list") << 1 << 0 << int(Qt::Key_Home) << 0;
    QTest::newRow("End on a one-row list") << 1 << 0 << int(Qt::Key_End) << 0;
    QTest::newRow("Up on the first row") << 4 << 0 << int(Qt::Key_Up) << 0;
    QTest::newRow("Down on the last row") << 4 << 3 << int(Qt::Key_Down) << 3;
    QTest::newRow("Home on the first row") << 4 << 0 << int(Qt::Key_Home) << 0;
    QTest::newRow("End on the last row") << 4 << 3 << int(Qt::Key_End) << 3;
    QTest::newRow("Page Up on the first row") << 4 << 0 << int(Qt::Key_PageUp) << 0;
    QTest::newRow("Page Down on the last row") << 4 << 3 << int(Qt::Key_PageDown) << 3;
    // Sideways the list only scrolls.
    QTest::newRow("Left selects nothing") << 4 << 1 << int(Qt::Key_Left) << -1;
}

void TestListViews::aKeySelectsTheRowItLandsOnEvenWhenCurrent() {
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(int, key);
    QFETCH(int, selected);
    // The contacts from init() give way to as many rows as the case needs, so the one-row cases
    // really have one row.
    model->clear();
    for (int r = 0; r < rows; ++r)
        model->append(contact("n", static_cast<std::uint32_t>(r)));
    view->setFocus();
    // As a list is left after its rows came or its selected row went.
    view->selectionModel()->setCurrentIndex(model->index(current, 0), QItemSelectionModel::Clear);
    QVERIFY(!view->selectionModel()->hasSelection());
    QTest::keyClick(view, Qt::Key(key));
    const QModelIndexList chosen = view->selectionModel()->selectedRows();
    // An empty selection is turned into -1, so the case that selects nothing passes through the
    // same comparison as the others.
    QCOMPARE(chosen.isEmpty() ? -1 : chosen.first().row(), selected);
    if (selected >= 0)
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), model->columnCount());
}

// The expected row follows from three cases. The moved entry itself goes to its new place. Rows
// after from up to and including to go up by one, as with 0 to 3 and row 1 selected, which gives
// 0. Rows from to up to but not including from go down by one, as with 3 to 0 and row 1 selected,
// which gives 2. The rest stay where they are.
void TestListViews::rowsFollowAMovedEntry_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("selected"); // before
    QTest::addColumn<int>("after");
    QTest::newRow("an entry added above") << 3 << 0 << 1 << 2;
    QTest::newRow("an entry added below") << 3 << 2 << 1 << 1;
    QTest::newRow("an entry added at its place") << 3 << 1 << 1 << 2;
    QTest::newRow("an entry above going to the end") << 0 << 3 << 1 << 0;
    QTest::newRow("the entry itself moving") << 1 << 3 << 1 << 3;
    QTest::newRow("an entry below moving above") << 3 << 0 << 2 << 3;
    QTest::newRow("an entry moving within those below") << 2 << 3 << 1 << 1;
}

void TestListViews::rowsFollowAMovedEntry() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, selected);
    QFETCH(int, after);
    view->selectRow(selected);
    // The model is left as it is: followMovedRow() gets just the two positions and has to work out
    // from them where the current row and the selection go.
    view->followMovedRow(from, to);
    QCOMPARE(view->currentIndex().row(), after);
    QCOMPARE(view->selectionModel()->selectedRows(), QModelIndexList{model->index(after, 0)});
}

void TestListViews::rowsHaveOneHeightAndNoGrid() {
    QVERIFY(!view->showGrid());
    QVERIFY(!view->verticalHeader()->isVisible());
    // The row has to be taller than the font's line. Equal heights would leave no space between
    // the texts of neighbouring rows.
    QVERIFY(view->uniformRowHeight() > view->fontMetrics().height());
    for (int r = 0; r < model->rowCount(); ++r)
        QCOMPARE(view->rowHeight(r), view->uniformRowHeight());
    QCOMPARE(view->columnWidth(1), 82);
    QCOMPARE(view->horizontalHeader()->defaultAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
    QVERIFY(view->editTriggers() == QAbstractItemView::NoEditTriggers);

    // A larger font gives taller rows, still all alike.
    const int before = view->uniformRowHeight();
    // Doubling the point size has to reach the row height through setFont() alone. A height worked
    // out once and kept would fail the checks that follow.
    QFont font = view->font();
    font.setPointSize(font.pointSize() * 2);
    view->setFont(font);
    QVERIFY(view->uniformRowHeight() > before);
    QCOMPARE(view->rowHeight(3), view->uniformRowHeight());
}

// Rows removed anywhere, one or several at once, to none at all: the view
// still has a row for each row of the model, each where it should be.
void TestListViews::removedRowsLeaveRowsInStep() {
    model->clear();
    std::vector<TContactEntry> rows;
    for (std::uint32_t i = 0; i < 40; ++i)
        rows.push_back(contact(std::string("n").append(std::to_string(i)).c_str(), i));
    model->append(rows);
    const int height = view->uniformRowHeight();
    const auto inStep = [&] {
        const int n = model->rowCount();
        QCOMPARE(view->shownRows(), n);
        // Qt puts layout off until control returns to the event loop, so it is forced here before
        // the scroll bar is read.
        view->doItemsLayout();
        // The bar counts rows and not pixels. Its end is the number of rows less those on a page,
        // and 0 when all of them fit.
        QCOMPARE(view->verticalScrollBar()->maximum(), std::max(0, n - view->verticalScrollBar()->pageStep()));
        view->scrollToTop();
        for (int r = 0; r < std::min(n, 5); ++r) {
            // With the list scrolled to the top, row r begins at r times the row height, and a
            // point one pixel below that edge has to lead back to r.
            QCOMPARE(view->rowViewportPosition(r), r * height);
            QCOMPARE(view->rowAt(r * height + 1), r);
        }
        // The first place below the last row belongs to no row. With an empty list this is the
        // point 1, right at the top of the viewport.
        QCOMPARE(view->rowAt(n * height + 1), -1);
    };
    // Takes the last of 40 rows, then the first of 39, then row 17 of 38, so that the end, the
    // start and the middle are each covered.
    model->remove(39);
    inStep();
    model->remove(0);
    inStep();
    model->remove(17);
    inStep();
    model->clear();
    inStep();
    model->append(rows);
    inStep();
    // Unlike clear(), this empties the list through single removals, and the view has to reach the
    // same state by counting each of them down.
    while (model->rowCount() > 0)
        model->remove(std::size_t(model->rowCount() - 1));
    inStep();
}

void TestListViews::cellsLookAsTheStyleDrawsThem_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("proxied");
    // Makes four cases, each style by itself and inside a QProxyStyle, since an application may
    // wrap its style and the cells have to look the same then.
    for (const char *style : {"fusion", "windows"})
        for (const bool proxied : {false, true})
            QTest::addRow("%s%s", style, proxied ? ", proxied" : "") << QString::fromLatin1(style) << proxied;
}

// The cells the list draws itself are what the style draws, pixel for
// pixel: short text and text cut short, Latin and Cyrillic, an empty cell,
// a line break, selected or not, in an active window or not, enabled or not.
void TestListViews::cellsLookAsTheStyleDrawsThem() {
    QFETCH(QString, style);
    QFETCH(bool, proxied);
    std::unique_ptr<QStyle> base(QStyleFactory::create(style));
    QVERIFY(base);
    std::unique_ptr<QStyle> used;
    // A QProxyStyle takes ownership of its base style, hence release(). Unwrapped, the style stays
    // owned by this function. In both cases one pointer owns what was created.
    if (proxied)
        used = std::make_unique<QProxyStyle>(base.release());
    else
        used = std::move(base);
    view->setStyle(used.get());

    model->clear();
    const std::vector<TContactEntry> rows{contact("Алиса", 1), contact("Вячеслав Семёнович", 2), contact("", 3),
                                          contact("line\nbreak", 4), contact("wwwwwwwwwwwwwwwwwwwwwwwww", 5)};
    model->append(rows);
    // The first delegate is the one under test. Qt's own delegate leaves the drawing to the style
    // and gives the picture to compare with.
    const RowCellDelegate ours;
    const QStyledItemDelegate theirs;
    int compared = 0;
    // The widths run from too narrow for most of the names to wide enough for all of them, so both
    // shortened and complete texts are compared.
    for (const int width : {20, 45, 81, 300})
        for (int row = 0; row < model->rowCount(); ++row)
            for (const int column : {0, 1})
                for (const QStyle::State state :
                     {QStyle::State_Enabled | QStyle::State_Active,
                      QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Selected,
                      QStyle::State_Enabled | QStyle::State_Selected, QStyle::State(QStyle::State_Selected),
                      QStyle::State(QStyle::State_None)}) {
                    QStyleOptionViewItem option;
                    // Takes palette, font and direction from the view, but also its state and
                    // rectangle. The assignments of state and rect therefore have to come after
                    // it, or they would be overwritten.
                    option.initFrom(view);
                    option.widget = view;
                    option.state = state;
                    // The cell starts at (3, 2) and the image is 6 wider and 4 higher than the
                    // cell, leaving a margin all round. Drawing that spills over the cell's edge
                    // shows up there and makes the images differ.
                    option.rect = QRect(3, 2, width, view->uniformRowHeight());
                    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
                    option.textElideMode = Qt::ElideRight;
                    option.showDecorationSelected = true;
                    QImage drawn[2];
                    const QStyledItemDelegate *delegates[2] = {&ours, &theirs};
                    for (int i = 0; i < 2; ++i) {
                        drawn[i] = QImage(width + 6, view->uniformRowHeight() + 4, QImage::Format_ARGB32_Premultiplied);
                        drawn[i].fill(Qt::white);
                        // The painter is destroyed at the end of each pass, before the images are
                        // compared, so its drawing is finished by then.
                        QPainter painter(&drawn[i]);
                        delegates[i]->paint(&painter, option, model->index(row, column));
                    }
                    QVERIFY2(drawn[0] == drawn[1], qPrintable(QStringLiteral("row %1, column %2, width %3, state %4")
                                                                  .arg(row)
                                                                  .arg(column)
                                                                  .arg(width)
                                                                  .arg(int(state))));
                    ++compared;
                }
    // Four widths, five rows, two columns and five states make 200 comparisons. The count shows
    // that none of the loops was cut short, for example by a model with fewer rows than expected.
    QCOMPARE(compared, 4 * 5 * 2 * 5);
    // Done before the function returns because the style is destroyed with the local pointer and
    // the view would be left using it.
    view->setStyle(nullptr);
}

// The delegate lays a cell's text out itself only in the styles it knows by
// name. Should a Qt release rename them, every repaint would go back to the
// slow path without a visible change; this fails instead.
void TestListViews::theCommonStylesAreKnownByTheirNames_data() {
    QTest::addColumn<QString>("style");
    QTest::newRow("fusion") << QStringLiteral("fusion");
    QTest::newRow("windows") << QStringLiteral("windows");
}

void TestListViews::theCommonStylesAreKnownByTheirNames() {
    QFETCH(QString, style);
    QVERIFY2(QStyleFactory::keys().contains(style, Qt::CaseInsensitive), qPrintable(style));
    // The recorder is itself a proxy around the style, so the delegate has to find the known name
    // through it.
    DrawingRecorder recorder(QStyleFactory::create(style));
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    option.rect = QRect(0, 0, 81, view->uniformRowHeight());
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = Qt::ElideRight;
    view->setStyle(&recorder);
    QImage image(81, view->uniformRowHeight(), QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends the painter before the view's style is changed and before the image
        // goes away.
        QPainter painter(&image);
        view->itemDelegate()->paint(&painter, option, model->index(1, 0));
    }
    // Comes before the comparison, which returns from the function when it fails. The view is thus
    // no longer using the recorder when the recorder is destroyed.
    view->setStyle(nullptr);
    // Zero means that the delegate did not pass the cell on to the style as a whole but laid out
    // the text itself.
    QCOMPARE(recorder.cells, 0);
}

// The list places its rows itself, keeping nothing for each of them; what
// it shows and how it scrolls are those of Qt's table view set up alike,
// over the same rows: the scroll bars, where each cell stands, which cell is
// at a point, the keys' moves and every pixel, as rows come and go.
void TestListViews::placesRowsAsATableViewDoes() {
    model->clear();
    std::vector<TContactEntry> rows;
    for (std::uint32_t i = 0; i < 300; ++i)
        rows.push_back(contact(std::string("contact ").append(std::to_string(i)).c_str(), i));
    model->append(rows);

    QWidget pair;
    auto *layout = new QHBoxLayout(&pair);
    auto *ours = new ReportListView(&pair);
    auto *plain = new QTableView(&pair);
    // Both views show the same model, so one change reaches both. Each has a selection model of
    // its own, which is why every selection, key and click below is repeated for both.
    ours->setModel(model);
    plain->setModel(model);
    // With the same delegate on both sides, a difference in pixels comes from where cells are
    // placed and not from how their text is drawn.
    plain->setItemDelegate(new RowCellDelegate(plain));
    plain->setShowGrid(false);
    plain->setWordWrap(false);
    plain->setCornerButtonEnabled(false);
    plain->setTabKeyNavigation(false);
    plain->setSelectionBehavior(QAbstractItemView::SelectRows);
    plain->setSelectionMode(QAbstractItemView::SingleSelection);
    plain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    plain->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Vertically the bars count rows and horizontally they count pixels. The bar values below can
    // be compared only because both views use the same units.
    plain->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    plain->verticalHeader()->hide();
    plain->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    plain->verticalHeader()->setMinimumSectionSize(1);
    plain->verticalHeader()->setDefaultSectionSize(ours->uniformRowHeight());
    plain->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    plain->horizontalHeader()->setHighlightSections(false);
    plain->horizontalHeader()->setSectionsClickable(false);
    plain->horizontalHeader()->setStretchLastSection(false);
    ours->setColumnWidths({81, 82, 83, 98});
    for (const auto &[column, width] : {std::pair{0, 81}, {1, 82}, {2, 83}, {3, 98}})
        plain->setColumnWidth(column, width);
    for (QTableView *list : {static_cast<QTableView *>(ours), plain}) {
        // The columns add up to 81 + 82 + 83 + 98 = 344 pixels, more than 300, and 300 rows do not
        // fit into 240 pixels of height. Both scroll bars are therefore needed from the start.
        list->setFixedSize(300, 240);
        layout->addWidget(list);
    }
    // Holds the focus while the views are compared. Just one widget can have it, and a list with
    // the focus could look different from one without.
    auto *elsewhere = new QLineEdit(&pair);
    layout->addWidget(elsewhere);
    elsewhere->setFocus();
    pair.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pair));

    // Compares the two views after each step. Pending events are handled first so that layout and
    // scrolling that were put off have been done in both. The step's name goes into the message,
    // as the same checks run many times.
    const auto alike = [&](const QString &step) {
        QCoreApplication::processEvents();
        // The list must not keep a header section per row, which would cost memory and time with
        // long lists. Row positions have to come from arithmetic instead.
        QVERIFY2(ours->verticalHeader()->count() == 0, qPrintable(step));
        const auto same = [&](auto a, auto b, const char *what) {
            QString values;
            QDebug(&values) << a << "against" << b;
            QVERIFY2(a == b, qPrintable(QStringLiteral("%1: %2: %3").arg(step, QLatin1String(what), values)));
        };
        for (const auto &[a, b] : {std::pair{ours->verticalScrollBar(), plain->verticalScrollBar()},
                                   std::pair{ours->horizontalScrollBar(), plain->horizontalScrollBar()}}) {
            same(a->value(), b->value(), "scroll bar value");
            same(a->maximum(), b->maximum(), "scroll bar maximum");
            same(a->pageStep(), b->pageStep(), "scroll bar page step");
            same(a->isVisible(), b->isVisible(), "scroll bar shown");
        }
        same(ours->currentIndex(), plain->currentIndex(), "current cell");
        // The rows are taken from the start, middle and end, so that most are out of sight at any
        // one scroll position. Their rectangles have to agree there too.
        for (const int row : {0, 1, 7, 150, 290, 299})
            for (const int column : {0, 3})
                same(ours->visualRect(model->index(row, column)), plain->visualRect(model->index(row, column)),
                     "a cell's place");
        // The last point lies left of the viewport, so the answer for a place outside the cells is
        // compared as well.
        for (const QPoint point : {QPoint(1, 1), QPoint(90, 30), QPoint(250, 200), QPoint(10, 235), QPoint(-5, 3)})
            same(ours->indexAt(point), plain->indexAt(point), "the cell at a point");
        same(ours->viewport()->grab().toImage(), plain->viewport()->grab().toImage(), "pixels");
    };
    alike(QStringLiteral("shown"));
    // Row 150 comes twice because the second request finds it already visible and must not scroll.
    // Row 299 cannot reach the top and row 0 cannot reach the bottom, so these two run into the
    // ends of the bar. Column 3 is asked for each time, which also tests sideways scrolling.
    const struct {
        int row;
        QAbstractItemView::ScrollHint hint;
    } scrolls[] = {{150, QAbstractItemView::EnsureVisible},   {150, QAbstractItemView::EnsureVisible},
                   {3, QAbstractItemView::EnsureVisible},     {299, QAbstractItemView::PositionAtTop},
                   {40, QAbstractItemView::PositionAtCenter}, {200, QAbstractItemView::PositionAtBottom},
                   {0, QAbstractItemView::PositionAtBottom},  {120, QAbstractItemView::EnsureVisible}};
    for (const auto &scroll : scrolls) {
        for (QTableView *list : {static_cast<QTableView *>(ours), plain})
            list->scrollTo(model->index(scroll.row, 3), scroll.hint);
        alike(QStringLiteral("scrolled to row %1, hint %2").arg(scroll.row).arg(int(scroll.hint)));
    }
    for (QTableView *list : {static_cast<QTableView *>(ours), plain})
        list->selectRow(130);
    alike(QStringLiteral("row 130 selected"));
    for (const int key : {Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_Up, Qt::Key_Right,
                          Qt::Key_Left, Qt::Key_PageUp}) {
        for (QTableView *list : {static_cast<QTableView *>(ours), plain})
            QTest::keyClick(list, Qt::Key(key));
        // Sets the focus back before comparing, so that neither list is drawn as the focused one.
        elsewhere->setFocus();
        alike(QStringLiteral("after the key %1").arg(key));
    }
    // Each position counts in the list as the removals before left it: the last row, the first
    // row, then row 200 of the remaining 298.
    for (const std::size_t gone : {std::size_t{299}, std::size_t{0}, std::size_t{200}}) {
        model->remove(gone);
        alike(QStringLiteral("row %1 removed").arg(gone));
    }
    for (const QPoint point : {QPoint(40, 100), QPoint(200, 5)}) {
        for (QTableView *list : {static_cast<QTableView *>(ours), plain})
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point);
        elsewhere->setFocus();
        alike(QStringLiteral("clicked at %1, %2").arg(point.x()).arg(point.y()));
        // Both selections refer to the same model, so their indexes can be compared directly.
        QCOMPARE(ours->selectionModel()->selectedRows(), plain->selectionModel()->selectedRows());
    }
    // A double click on a column's edge sizes it to the rows' texts.
    for (const int column : {0, 3}) {
        for (QTableView *list : {static_cast<QTableView *>(ours), plain})
            list->resizeColumnToContents(column);
        QCOMPARE(ours->columnWidth(column), plain->columnWidth(column));
        alike(QStringLiteral("column %1 sized to its texts").arg(column));
    }
    // The rows arrive while the lists are scrolled and have a selection, 300 of them after the 297
    // still there.
    model->append(rows);
    alike(QStringLiteral("rows added"));
    model->clear();
    alike(QStringLiteral("emptied"));
}

namespace {

// As many rows as a view can number, made up as they are asked for.
class AllRowsModel : public QAbstractTableModel {
public:
    // A valid parent has no children, which makes this a flat table. Without that answer each cell
    // would claim INT_MAX rows below it.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : INT_MAX; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("row %1").arg(index.row());
    }
};

} // namespace

// The most rows a view can number (the models hold no more) are placed
// without a pixel position overflowing: the last row scrolled to, where it
// stands, the cell at a point on it, the keys to it and a repaint.
void TestListViews::theMostRowsAViewCanNumberArePlaced() {
    // A local object, so the view has to be given its former model again at the end, before this
    // one is destroyed.
    AllRowsModel all;
    view->setModel(&all);
    QCOMPARE(view->shownRows(), INT_MAX);
    QCOMPARE(view->verticalHeader()->count(), 0);
    QCoreApplication::processEvents();
    // Rows are counted from 0, so the last of INT_MAX rows has the number INT_MAX - 1. At a height
    // of 20 pixels its position from the top would be about 42.9 thousand million, twenty times
    // what an int holds.
    const QModelIndex last = all.index(INT_MAX - 1, 1);
    view->scrollTo(last);
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    QCOMPARE(view->verticalScrollBar()->maximum(), INT_MAX - view->verticalScrollBar()->pageStep());
    const QRect placed = view->visualRect(last);
    // At the end of the scroll range the last row's lower edge meets that of the viewport. One
    // pixel further down, checked below, there is no row any more.
    QCOMPARE(placed.bottom(), view->viewport()->height() - 1);
    QCOMPARE(view->indexAt(placed.center()), last);
    QCOMPARE(view->rowAt(placed.bottom() + 1), -1);
    view->scrollToTop();
    // Starts at the other end, so that End has to cross the whole range in one move.
    view->setCurrentIndex(all.index(0, 0));
    QTest::keyClick(view, Qt::Key_End);
    QCOMPARE(view->currentIndex().row(), INT_MAX - 1);
    // A page up: a viewport's height, give or take the row cut at its top.
    QTest::keyClick(view, Qt::Key_PageUp);
    // Both terms are row numbers between 0 and INT_MAX - 1, so the subtraction cannot overflow. It
    // gives the number of rows that Page Up went back.
    const int moved = INT_MAX - 1 - view->currentIndex().row();
    QVERIFY2(std::abs(moved - view->verticalScrollBar()->pageStep()) <= 1, qPrintable(QString::number(moved)));
    QVERIFY(!view->viewport()->grab().isNull());
    view->setModel(model);
}

QTEST_MAIN(TestListViews)
#include "test_ListViews.moc"
