#include "gui/ListViews.h"

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace brenvik::gui {

namespace {

class PaddedRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(size.height() + 2 * RowPadding);
        return size;
    }

private:
    static constexpr int RowPadding = 2;
};

} // namespace

void setupReportList(QTreeView *view) {
    // With uniform rows the view asks only the first row for its height.
    view->setUniformRowHeights(true);
    view->setItemDelegate(new PaddedRowDelegate(view));
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->header()->setSectionsClickable(false);
    view->header()->setSectionsMovable(false);
    view->header()->setStretchLastSection(false);
}

} // namespace brenvik::gui
