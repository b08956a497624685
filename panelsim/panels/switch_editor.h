// The switch editor: one "Switch"n section of the configuration file shown
// as a table of keys and values, saved back as a whole.
#pragma once

#include <QDialog>

#include <cstdint>

class QPushButton;
class QTableWidget;
class TBag;

class TSwitchEditor : public QDialog
{
    Q_OBJECT
  public:
    explicit TSwitchEditor(QWidget *parent = nullptr);
    ~TSwitchEditor() override;

    // Opens the editor modally on switch n; the dialog's result.
    int Execute(uint16_t switchNo);

    // Fills the table from section "Switch" + SwitchNo.
    void LoadTable();

    void FormCreate();
    void Button1Click(); // Next
    void Button2Click(); // Prev
    void Button3Click(); // Save
    void Button4Click(); // Delete
    void StringGrid1SetEditText();

    // The grid as one table: row 0 is the header ("Name", "Value"), rows 1..
    // hold the keys (column 0) and their values (column 1).
    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString &text);
    int RowCount() const;

    uint16_t SwitchNo = 0;

    QTableWidget *StringGrid1;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;
    QPushButton *Button2;
    QPushButton *Button1;
    QPushButton *Button4;
    QPushButton *Button3;
    TBag *BagConfig;
    TBag *BagFrontPanel;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void SaveTable();
    void SetRow(int row, const QString &key, const QString &value);

    bool FLoading = false;
};
