// The axis editor: one modal dialog, reused for every axis, in which the user
// changes an axis's kinds and settings.  An axis opens it on a right-button
// release; changes live in the axis until the analog rack writes its sections.
//
// Also the text forms of the axis settings that the rack's files and this
// dialog share.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <stdexcept>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;
class THydraulicAxis;

// A text that does not convert to a number: "'x' is not a valid integer value".
class EConvertError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// General format with up to 15 significant digits: fixed notation from 1E-5
// up to 15 integer digits, else scientific ("-2E-6").
QString FloatToStrGeneral(double v);
// Fixed notation with the given decimals, the value first rounded to
// `digits` significant digits.
QString FloatToStrFixed(double v, int digits, int decimals);
// Text-to-number conversions; blanks around the number are allowed.  A text
// that is not a finite number raises EConvertError.
double StrToFloat(const QString &text);
int32_t StrToInt(const QString &text);

class TAxisEditor : public QDialog
{
    Q_OBJECT
  public:
    enum { GridRows = 13 };

    explicit TAxisEditor(QWidget *parent = nullptr);
    ~TAxisEditor() override;

    // Loads the dialog from the edited axis.
    void FormShow();
    // Applies the dialog to the edited axis, in the order: valve kind, the
    // grid's rows top to bottom, the axis kind (which resets gain and range).
    // A cell that does not convert raises EConvertError: the fields before it
    // keep their new values, the later ones and the axis kind stay.
    void BitBtn1Click();
    // The text a cell shows when its editing starts.
    QString EditText(int col, int row) const;

    QString Cells(int col, int row) const;
    void SetCells(int col, int row, const QString &text);

    QWidget *Panel1 = nullptr;
    QLabel *LabelAxisKind = nullptr;
    QLabel *LabelValveKind = nullptr;
    QComboBox *ComboBoxaxiskind = nullptr;
    QComboBox *ComboBoxValveKind = nullptr;
    QPushButton *BitBtn1 = nullptr; // OK
    QPushButton *BitBtn2 = nullptr; // Cancel
    QTableWidget *StringGrid1 = nullptr;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void OkClick();
};

// The axis the editor works on; null when none is or when it was destroyed.
void SetEditedAxis(THydraulicAxis *axis);
THydraulicAxis *EditedAxis();
// Points the editor at the axis and shows it modally: the given editor, or
// one made for the occasion.
void ShowAxisEditor(THydraulicAxis *axis, TAxisEditor *editor = nullptr);

