#pragma once
// The contact entry dialog of the add and edit commands: four fields, "ОК"
// and "Отмена". On "ОК" it converts the fields itself and stays open on a
// number that does not convert, so the user can mend it without retyping.

#include <QDialog>

#include "core/db/Records.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brenvik::gui {

// The number fields' key filter. Returns true when it consumed the key:
// only Backspace and digits reach the field unchanged, a comma or a full stop
// becomes the locale's decimal separator (at most one in the field), every
// other character is dropped. Keys that type no character (cursor keys,
// Delete, Shift+Insert) and the dialog keys pass.
bool numericKeyFilter(QLineEdit *field, QKeyEvent *event);

} // namespace brenvik::gui

class TfmAddEditEntry : public QDialog {
    Q_OBJECT
public:
    explicit TfmAddEditEntry(QWidget *owner);

    // Fills the four fields; the edit command passes the row's texts, which
    // come from records and so fit the fields.
    void setFields(const QString &nick, const QString &uin, const QString &password, const QString &extra);
    // The record built from the fields; valid once exec() returned Accepted.
    brenvik::TContactEntry record() const { return record_; }

public slots:
    void btOkClick();
    // Centred over its owner as it opens.
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool Edit1KeyPress(QKeyEvent *event);
    bool MaskEdit1KeyPress(QKeyEvent *event);

    QLabel *laCPU;
    QLabel *laOS;
    QLabel *laRAMSpace;
    QLabel *Label1;
    QLineEdit *edCPU;
    QLineEdit *Edit1;
    QLineEdit *MaskEdit1;
    QLineEdit *edOS;
    QPushButton *btOk;
    QPushButton *btCancel;

    brenvik::TContactEntry record_;
};
